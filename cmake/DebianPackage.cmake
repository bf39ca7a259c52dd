# The Debian package: cmake --build build --target package writes
# build/porchlight_<version>_<arch>.deb.
#
# The program carries the settings store's path fixed at build time, and
# the package ships that store as /etc/porchlight/registry.reg, so the
# build must be configured for /usr:
#   cmake -S . -B build -DCMAKE_INSTALL_PREFIX=/usr
# cmake/DebianPackageCheck.cmake refuses to make the package from any
# other build.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME porchlight)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Porchlight maintainers")
set(PORCHLIGHT_PACKAGE_MAINTAINER "Porchlight maintainers <maintainers@porchlight.example>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PORCHLIGHT_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "web form for mailing list subscriptions (CGI)")
# CPack puts the summary first and indents each line below by one space.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "porchlight.cgi lets visitors of a web site subscribe to and unsubscribe
from mailing lists through a form. For each submission it decodes the form
(Japanese text in Shift_JIS, EUC-JP or JIS), sends one command mail, join
or bye in ISO-2022-JP, through SMTP to the list server and shows one of
four result pages that the administrator writes.

The lists are set up in /etc/porchlight/registry.reg, which defines none
after installation. The package also holds porchlight-check, which checks
that store, its pages and SMTP servers, and porchlight-jconv, a tool to
guess and convert Japanese codes and show the program's mail forms.")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# libssl3: opened at run time by lists that send through TLS (smtptls), so
# dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "apache2 | lighttpd | httpd-cgi, libssl3")
# Depends: what dpkg-shlibdeps finds the programs linked against, and
# libsodium's package, which dpkg-shlibdeps cannot see: porchlight.cgi loads
# the library at first use (platform/SodiumLibrary.cpp) instead of linking
# it. Debian names the package after the soname (libsodium.so.23:
# libsodium23); 1.0.18 is the oldest release with every function used.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
string(REGEX REPLACE "^lib(.+)\\.so\\.([0-9]+)$" "lib\\1\\2" PORCHLIGHT_SODIUM_PACKAGE
       "${PORCHLIGHT_SODIUM_LIBRARY}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${PORCHLIGHT_SODIUM_PACKAGE} (>= 1.0.18)")
# porchlight_<version>_<arch>.deb, the architecture from dpkg.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/package/control/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The programs and manual pages, then the files only the package holds;
# the examples go to /usr/share/doc/porchlight/examples (component deb)
# instead of /usr/share/porchlight.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};Porchlight;runtime;/"
    "${PROJECT_BINARY_DIR};Porchlight;deb;/")

# Read by cpack: what this build was configured with.
set(CPACK_PORCHLIGHT_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PORCHLIGHT_DEFAULT_REGISTRY ${PORCHLIGHT_DEFAULT_REGISTRY})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/DebianPackageCheck.cmake)

include(CPack)
