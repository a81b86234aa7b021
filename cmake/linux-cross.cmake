# The Linux programs for another Debian architecture, cross-built with Debian's cross compiler
# of that triplet, linked statically, and their unit tests run under qemu-user:
#   cmake -S . -B build-cross-s390x --toolchain cmake/linux-cross.cmake -DBEX_CROSS_ARCH=s390x
# scripts/test-cross.sh does this for the architectures it is given.
set(BEX_CROSS_ARCH "" CACHE STRING "the Debian architecture to build for")
# The compiler checks run in projects of their own, which see only what is named here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BEX_CROSS_ARCH)
# Debian's name of the architecture: the compiler's triplet, and qemu-user's name of the
# processor.
set(bex_cross_targets
    arm64:aarch64-linux-gnu:aarch64
    armhf:arm-linux-gnueabihf:arm
    armel:arm-linux-gnueabi:arm
    i386:i686-linux-gnu:i386
    mips64el:mips64el-linux-gnuabi64:mips64el
    ppc64el:powerpc64le-linux-gnu:ppc64le
    riscv64:riscv64-linux-gnu:riscv64
    s390x:s390x-linux-gnu:s390x)
set(bex_cross_triplet "")
foreach(target ${bex_cross_targets})
  string(REPLACE ":" ";" fields ${target})
  list(GET fields 0 arch)
  if(arch STREQUAL BEX_CROSS_ARCH)
    list(GET fields 1 bex_cross_triplet)
    list(GET fields 2 bex_cross_processor)
  endif()
endforeach()
if(bex_cross_triplet STREQUAL "")
  message(FATAL_ERROR "BEX_CROSS_ARCH must name a Debian architecture: arm64, armhf, armel, i386, "
                      "mips64el, ppc64el, riscv64 or s390x (not \"${BEX_CROSS_ARCH}\")")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${bex_cross_processor})
set(CMAKE_C_COMPILER ${bex_cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${bex_cross_triplet}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${bex_cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static, so that qemu-user runs the programs without a prefix of the target's libraries (its
# -L would send every absolute path the programs open into that prefix).
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# ctest runs the test programs, and their discovery, under qemu-user; scripts/test-cross.sh
# runs the programs under it too.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${bex_cross_processor}-static)
set(BEX_CROSS_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR} CACHE INTERNAL "")
