# libsodium from Debian's libsodium-dev, linked statically: Sodium::sodium.
find_path(SODIUM_INCLUDE_DIR sodium.h REQUIRED)
find_library(SODIUM_STATIC_LIBRARY NAMES libsodium.a REQUIRED)
add_library(Sodium::sodium STATIC IMPORTED)
set_target_properties(Sodium::sodium PROPERTIES
  IMPORTED_LOCATION ${SODIUM_STATIC_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${SODIUM_INCLUDE_DIR})
