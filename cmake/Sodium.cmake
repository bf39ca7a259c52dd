# libsodium from Debian's libsodium-dev. The program does not link it: the
# platform layer loads its shared library at the first request that needs it
# (platform/SodiumLibrary.cpp), so a plain request neither maps nor relocates
# it. Sodium::headers gives its declarations, which guard/ checks the loaded
# functions' types against; PORCHLIGHT_SODIUM_LIBRARY is the soname loaded.
find_path(SODIUM_INCLUDE_DIR sodium.h REQUIRED)
find_library(SODIUM_SHARED_LIBRARY NAMES libsodium.so REQUIRED)
add_library(Sodium::headers INTERFACE IMPORTED)
set_target_properties(Sodium::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${SODIUM_INCLUDE_DIR})

if(NOT PORCHLIGHT_SODIUM_LIBRARY)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${SODIUM_SHARED_LIBRARY}
                  OUTPUT_VARIABLE sodium_headers RESULT_VARIABLE sodium_status)
  if(sodium_status EQUAL 0 AND sodium_headers MATCHES "SONAME +([^ \n]+)")
    set(sodium_soname ${CMAKE_MATCH_1})
  else()
    message(FATAL_ERROR "cannot read the soname of ${SODIUM_SHARED_LIBRARY}")
  endif()
  set(PORCHLIGHT_SODIUM_LIBRARY ${sodium_soname}
      CACHE STRING "File name of libsodium's shared library, loaded at first use")
endif()
