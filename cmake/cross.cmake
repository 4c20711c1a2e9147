# A cross build for a Debian architecture with Debian's cross compiler,
# its programs and tests run under qemu-user. scripts/cross-test gives the
# architecture's line of scripts/architectures (scripts/arch-info ARCH
# cmake prints these settings) as:
#
#   cmake -S . -B build-cross-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/cross.cmake \
#         -DKV9_CROSS_ARCH=arm64 -DKV9_CROSS_TRIPLE=aarch64-linux-gnu \
#         -DKV9_CROSS_MULTIARCH=aarch64-linux-gnu -DKV9_CROSS_PROCESSOR=aarch64 \
#         -DKV9_CROSS_QEMU=qemu-aarch64-static \
#         [-DKV9_CROSS_SYSROOT=dir] [-DKV9_CROSS_ROOTS="dir;dir"]
#
# KV9_CROSS_SYSROOT is the target's C library, MPFR and GMP unpacked from
# its packages; KV9_CROSS_ROOTS names further trees (GoogleTest built for
# the target).
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KV9_CROSS_ARCH KV9_CROSS_TRIPLE KV9_CROSS_MULTIARCH
                                         KV9_CROSS_PROCESSOR KV9_CROSS_QEMU KV9_CROSS_SYSROOT KV9_CROSS_ROOTS)
foreach(setting ARCH TRIPLE MULTIARCH PROCESSOR QEMU)
  if(NOT KV9_CROSS_${setting})
    message(FATAL_ERROR "cmake/cross.cmake needs KV9_CROSS_${setting}: "
                        "scripts/cross-test ARCH gives it from scripts/architectures")
  endif()
endforeach()
set(triplet ${KV9_CROSS_TRIPLE})
set(multiarch ${KV9_CROSS_MULTIARCH})

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KV9_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${multiarch})

# The target's libraries and headers only; the build's own programs
# (gzip) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${triplet} ${KV9_CROSS_ROOTS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The sysroot's libraries come before the cross compiler's own: its C
# library is the target's current one (the cross compiler's lags behind
# Debian's stable updates, and its localtime differs in 1918 from the C
# library every installed system runs). Its start files (-B) go with it.
# As the sysroot, it is where the linker looks for the absolute names a
# linker script there gives (libm.a names libm-VERSION.a and libmvec.a).
if(KV9_CROSS_SYSROOT)
  set(CMAKE_SYSROOT ${KV9_CROSS_SYSROOT})
  set(lib ${KV9_CROSS_SYSROOT}/usr/lib/${multiarch})
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-B${lib}/ -L${lib}")
endif()
foreach(root IN LISTS KV9_CROSS_ROOTS)
  if(EXISTS ${root}/usr/lib/${multiarch})
    string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -L${root}/usr/lib/${multiarch}")
  endif()
endforeach()

# Every program that does not choose its own static link (the two
# programs with KV9_STATIC) is linked plainly static: qemu-user (7.2) hangs
# in the child of a fork in a dynamically linked aarch64 program, and the
# tests fork. Given per program, not to the probes: a probe links and runs
# exactly what it names.
set(KV9_LINK_STATIC_BY_DEFAULT ON)

# The emulator runs what was built: the link probes, test discovery, the
# tests, and through the end-to-end support the programs. -L gives it the
# target's loader and shared libraries.
find_program(KV9_QEMU ${KV9_CROSS_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KV9_QEMU} -L /usr/${triplet})
