# Read by cpack before it makes the package. The program in the package
# must read the store the package installs; a build configured for
# another prefix carries another path and would serve every request the
# built-in page, so it is refused here rather than packaged.
set(porchlight_store /etc/porchlight/registry.reg)
if(NOT CPACK_PORCHLIGHT_INSTALL_PREFIX STREQUAL "/usr"
   OR NOT CPACK_PORCHLIGHT_DEFAULT_REGISTRY STREQUAL "${porchlight_store}")
  message(FATAL_ERROR
          "The Debian package needs a build configured with -DCMAKE_INSTALL_PREFIX=/usr "
          "(this one: prefix '${CPACK_PORCHLIGHT_INSTALL_PREFIX}', settings store "
          "'${CPACK_PORCHLIGHT_DEFAULT_REGISTRY}' instead of '${porchlight_store}'):\n"
          "  cmake -S . -B build -DCMAKE_INSTALL_PREFIX=/usr\n"
          "  cmake --build build --target package")
endif()
