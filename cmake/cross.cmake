# Cross-builds greet for the Debian architecture GREET_ARCH (each foreign preset
# sets it) with Debian's cross toolchain for it, g++-PREFIX, against Debian's
# multiarch musl-dev:GREET_ARCH and libgtest-dev:GREET_ARCH. What differs
# between architectures is their row of architectures.txt.
if(NOT GREET_ARCH)
  message(FATAL_ERROR "cross.cmake builds for the architecture named by -DGREET_ARCH=..., "
    "a Debian name from cmake/architectures.txt")
endif()
# try_compile projects read this file again and need the name too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GREET_ARCH)
include(${CMAKE_CURRENT_LIST_DIR}/architecture.cmake)
greet_architecture(${GREET_ARCH})
if(NOT GREET_ARCH_CROSS_PREFIX)
  message(FATAL_ERROR "${GREET_ARCH} is built natively, without cross.cmake")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${GREET_ARCH_PROCESSOR})
find_program(GREET_CROSS_CXX ${GREET_ARCH_CROSS_PREFIX}-g++)
find_program(GREET_CROSS_CC ${GREET_ARCH_CROSS_PREFIX}-gcc)
if(NOT GREET_CROSS_CXX OR NOT GREET_CROSS_CC)
  message(FATAL_ERROR "no cross compiler for ${GREET_ARCH} (${GREET_ARCH_CROSS_PREFIX}-g++): "
    "run tools/setup ${GREET_ARCH}, or install Debian's g++-${GREET_ARCH_CROSS_PREFIX}")
endif()
set(CMAKE_C_COMPILER ${GREET_CROSS_CC})
set(CMAKE_CXX_COMPILER ${GREET_CROSS_CXX})
set(CMAKE_ASM_COMPILER ${GREET_CROSS_CC})
# greet, run by hand or by the delivery checks on this machine.
find_program(GREET_QEMU_USER qemu-${GREET_ARCH_QEMU_USER}-static)
if(NOT GREET_QEMU_USER)
  message(FATAL_ERROR "no qemu-${GREET_ARCH_QEMU_USER}-static to run ${GREET_ARCH} programs here: "
    "run tools/setup ${GREET_ARCH}, or install Debian's qemu-user-static")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${GREET_QEMU_USER})
