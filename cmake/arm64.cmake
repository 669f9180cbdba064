# 64-bit ARM (Raspberry Pi 3, 4 and 5 with a 64-bit system, most ARM servers); see debian-cross.cmake.
set(velmarro_deb_arch arm64)
set(velmarro_triplet aarch64-linux-gnu)
set(velmarro_qemu_arch aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
