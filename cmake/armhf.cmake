# 32-bit ARM with hardware floating point (ARMv7: Raspberry Pi 2 and later with a 32-bit system,
# most older boards); see debian-cross.cmake.
set(velmarro_deb_arch armhf)
set(velmarro_triplet arm-linux-gnueabihf)
set(velmarro_qemu_arch arm)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
