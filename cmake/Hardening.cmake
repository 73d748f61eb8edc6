# The hardening Debian's dpkg-buildflags gives a package, for every build of this tree (the test
# build, scripts/run, the package, the sanitizer build), so that no way of building loses it:
# the stack protector, fortified libc calls, read-only relocations bound at start-up, and
# position-independent programs.
include(CheckPIESupported)
check_pie_supported(OUTPUT_VARIABLE tv_pie_output LANGUAGES CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(FATAL_ERROR "The linker cannot make position-independent programs: ${tv_pie_output}")
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
# Fortified calls need optimisation (without it glibc warns and checks nothing), so not in a Debug
# build; nor beside the sanitizers, whose own checks of the same calls it would hide. Undefined
# first, in case a compiler already defines another level.
if(TV_SANITIZE)
  set(TV_FORTIFIED "0")
else()
  set(TV_FORTIFIED "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
endif()
add_compile_options("$<${TV_FORTIFIED}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
add_link_options(LINKER:-z,relro LINKER:-z,now)
