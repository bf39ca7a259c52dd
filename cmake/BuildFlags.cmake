# Flags of the optimised builds: Debian's hardening flags and, for the cost
# of one request, link-time optimisation with packed relative relocations.
#
# PORCHLIGHT_HARDENING: the flags dpkg-buildflags gives with hardening=+all
# on Debian 12 (position-independent executables are GCC's default there):
# fortified string and memory functions, stack protection of functions with
# arrays, format strings checked, and relocations made read-only before the
# program runs (RELRO with immediate binding). The package build and the
# default build carry the same flags, so what the benchmarks measure is what
# the package ships. docs/benchmarks.md has their cost.
option(PORCHLIGHT_HARDENING "Build with Debian's hardening flags" ON)
# PORCHLIGHT_LTO: -flto and -Wl,-z,pack-relative-relocs in builds other than
# Debug (where the checker is kept away from inlined code) and the sanitizer
# and fuzzing builds. Link-time optimisation drops the code no request can
# reach across the libraries; packed relative relocations (DT_RELR) shrink
# the table the dynamic loader walks at every start from thousands of bytes
# to a few hundred.
option(PORCHLIGHT_LTO "Link-time optimisation and packed relative relocations" ON)

set(PORCHLIGHT_OPTIMISED_BUILD OFF)
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT PORCHLIGHT_SANITIZE AND NOT PORCHLIGHT_FUZZ)
  set(PORCHLIGHT_OPTIMISED_BUILD ON)
endif()

if(PORCHLIGHT_HARDENING)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  # _FORTIFY_SOURCE needs optimisation (glibc warns without it), and the
  # sanitizers bring checked functions of their own.
  if(PORCHLIGHT_OPTIMISED_BUILD)
    add_compile_definitions(_FORTIFY_SOURCE=2)
  endif()
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()

if(PORCHLIGHT_LTO AND PORCHLIGHT_OPTIMISED_BUILD)
  include(CheckIPOSupported)
  check_ipo_supported(RESULT PORCHLIGHT_IPO_SUPPORTED OUTPUT ipo_output LANGUAGES C CXX)
  if(PORCHLIGHT_IPO_SUPPORTED)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
  else()
    message(STATUS "Link-time optimisation not supported: ${ipo_output}")
  endif()
  # The linker must know the option (binutils 2.38) and the C library's
  # loader must read DT_RELR (glibc 2.36): a program linked with it is run
  # to find out.
  include(CheckCSourceRuns)
  set(CMAKE_REQUIRED_LINK_OPTIONS -Wl,-z,pack-relative-relocs)
  check_c_source_runs("static int v; int* p = &v; int main(void) { return *p; }"
                      PORCHLIGHT_HAVE_PACKED_RELOCS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(PORCHLIGHT_HAVE_PACKED_RELOCS)
    add_link_options(-Wl,-z,pack-relative-relocs)
  endif()
endif()
