# The fuzz build: every library and program is compiled with AddressSanitizer,
# UndefinedBehaviorSanitizer (stopping at the first report) and libFuzzer's
# coverage instrumentation, so a write past an area is caught in the product
# code itself, not only in the fuzz targets. The targets in fuzz/ add the
# libFuzzer runtime and its main at link time.
if(PORCHLIGHT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "PORCHLIGHT_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
