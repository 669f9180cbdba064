# Cross-building with Debian's cross compilers (crossbuild-essential-ARCH), for the toolchain files
# beside it, which set the Debian architecture, the GNU triplet and the processor first:
#   cmake -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/arm64.cmake ...
# The tests run under qemu-user when it is installed; GoogleTest is built from Debian's sources in
# /usr/src/googletest (VELMARRO_GTEST_SOURCE), so the build needs no library of the target but
# those the cross compiler brings. The package's dependencies are read from the target's own
# libc6, libstdc++6 and libgcc-s1 (dpkg --add-architecture ARCH; apt-get install libc6:ARCH ...).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${velmarro_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${velmarro_triplet}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${velmarro_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(velmarro_qemu qemu-${velmarro_qemu_arch})
if(velmarro_qemu)
  # The target's loader and C library must come from one place: Debian's own packages of the
  # target (multiarch, libc6:ARCH) where they are installed, else the cross compiler's copies
  # (-L). A loader of one with the C library of the other hangs the forked children.
  if(EXISTS /lib/${velmarro_triplet}/libc.so.6 OR EXISTS /usr/lib/${velmarro_triplet}/libc.so.6)
    set(emulator ${velmarro_qemu})
  else()
    set(emulator "${velmarro_qemu};-L;/usr/${velmarro_triplet}")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR "${emulator}" CACHE STRING
    "How the tests run the target's programs")
endif()
set(VELMARRO_GTEST_SOURCE /usr/src/googletest/googletest CACHE PATH
  "GoogleTest's sources, built for the target")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${velmarro_deb_arch})
