# A cross build for a Debian architecture with Debian's cross compiler,
# its programs and tests run under qemu-user:
#
#   cmake -S . -B build-cross-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/cross.cmake \
#         -DKV9_CROSS_ARCH=arm64 [-DKV9_CROSS_ROOTS="dir;dir"]
#
# KV9_CROSS_ROOTS names further trees holding the target's libraries
# (GoogleTest built for it, libraries unpacked from its packages).
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KV9_CROSS_ARCH KV9_CROSS_ROOTS)

# Debian architecture: the GNU type of its cross compiler, its multiarch
# directory, the processor and qemu's name for it.
set(KV9_CROSS_arm64 aarch64-linux-gnu aarch64-linux-gnu aarch64 aarch64)
set(KV9_CROSS_armhf arm-linux-gnueabihf arm-linux-gnueabihf arm arm)
set(KV9_CROSS_i386 i686-linux-gnu i386-linux-gnu i686 i386)
set(KV9_CROSS_s390x s390x-linux-gnu s390x-linux-gnu s390x s390x)
if(NOT DEFINED KV9_CROSS_${KV9_CROSS_ARCH})
  message(FATAL_ERROR "KV9_CROSS_ARCH must be one of arm64, armhf, i386, s390x")
endif()
list(GET KV9_CROSS_${KV9_CROSS_ARCH} 0 triplet)
list(GET KV9_CROSS_${KV9_CROSS_ARCH} 1 multiarch)
list(GET KV9_CROSS_${KV9_CROSS_ARCH} 2 processor)
list(GET KV9_CROSS_${KV9_CROSS_ARCH} 3 qemu)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${processor})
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

# Every program is linked statically: qemu-user (7.2) hangs in the child
# of a fork in a dynamically linked aarch64 program, and the tests fork.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# A root's libraries come before the cross compiler's own: its C library is
# the target's current one (the cross compiler's lags behind Debian's
# stable updates, and its localtime differs in 1918 from the C library
# every installed system runs).
# Its start files (-B) go with it.
foreach(root IN LISTS KV9_CROSS_ROOTS)
  set(lib ${root}/usr/lib/${multiarch})
  if(EXISTS ${lib}/libc.a)
    string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -B${lib}/ -L${lib}")
  elseif(EXISTS ${lib})
    string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -L${lib}")
  endif()
endforeach()

# The emulator runs what was built: test discovery, the tests, and through
# the end-to-end support the programs. -L gives it the target's loader and
# shared libraries.
find_program(KV9_QEMU qemu-${qemu}-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KV9_QEMU} -L /usr/${triplet})
