# Cross-builds for arm64 with Debian's aarch64-linux-gnu toolchain
# (g++-aarch64-linux-gnu; musl-dev:arm64 and libgtest-dev:arm64 after
# dpkg --add-architecture arm64). The libraries are Debian's multiarch ones.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_ASM_COMPILER aarch64-linux-gnu-gcc)
# greet, run by hand or by the delivery checks on this machine.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
