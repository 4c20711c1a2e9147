# The form of the extended format (runtime/extended.h). auto: the x87 long
# double where the compiler's long double is that format (amd64, i386),
# else MPFR. mpfr forces MPFR there too; native insists on long double.
#
# MPFR and GMP are taken as static archives where they are installed, as
# Debian's -dev packages have them: the programs link statically, and the
# archives also link into position-independent programs.
set(KV9_EXTENDED auto CACHE STRING "The extended format: auto, native (x87 long double) or mpfr")
set_property(CACHE KV9_EXTENDED PROPERTY STRINGS auto native mpfr)

include(CheckCXXSourceCompiles)
check_cxx_source_compiles([[
#include <cfloat>
#if !(LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384 && LDBL_MIN_EXP == -16381)
#error "long double is not the x87 extended format"
#endif
int main() { return 0; }
]] KV9_LONG_DOUBLE_IS_X87)

find_path(KV9_MPFR_INCLUDE_DIR mpfr.h)
find_library(KV9_MPFR_LIBRARY NAMES libmpfr.a mpfr)
find_library(KV9_GMP_LIBRARY NAMES libgmp.a gmp)
if(KV9_MPFR_INCLUDE_DIR AND KV9_MPFR_LIBRARY AND KV9_GMP_LIBRARY)
  set(KV9_HAVE_MPFR ON)
else()
  set(KV9_HAVE_MPFR OFF)
endif()

if(KV9_EXTENDED STREQUAL "auto")
  if(KV9_LONG_DOUBLE_IS_X87)
    set(KV9_EXTENDED_FORM native)
  else()
    set(KV9_EXTENDED_FORM mpfr)
  endif()
elseif(KV9_EXTENDED STREQUAL "native")
  if(NOT KV9_LONG_DOUBLE_IS_X87)
    message(FATAL_ERROR "KV9_EXTENDED=native: long double is not the x87 extended format on "
                        "this target; use auto or mpfr")
  endif()
  set(KV9_EXTENDED_FORM native)
elseif(KV9_EXTENDED STREQUAL "mpfr")
  set(KV9_EXTENDED_FORM mpfr)
else()
  message(FATAL_ERROR "KV9_EXTENDED must be auto, native or mpfr, not '${KV9_EXTENDED}'")
endif()

if(KV9_EXTENDED_FORM STREQUAL "mpfr" AND NOT KV9_HAVE_MPFR)
  message(FATAL_ERROR "The extended format needs MPFR here (long double is not the x87 format): "
                      "apt-get install libmpfr-dev")
endif()
message(STATUS "The extended format: ${KV9_EXTENDED_FORM}")

# What a program in the MPFR form links besides the runtime.
set(KV9_EXTENDED_LIBRARIES)
if(KV9_EXTENDED_FORM STREQUAL "mpfr")
  set(KV9_EXTENDED_LIBRARIES ${KV9_MPFR_LIBRARY} ${KV9_GMP_LIBRARY})
endif()
