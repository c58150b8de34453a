# Cross-builds greet for the Debian architecture GREET_ARCH (each foreign preset
# sets it) with Debian's cross toolchain for it, g++-PREFIX, against Debian's
# multiarch musl-dev:GREET_ARCH and libgtest-dev:GREET_ARCH. What differs
# between architectures is their row of architectures.txt.

# try_compile projects read this file again and need the name too, and
# whether tests are built.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GREET_ARCH BUILD_TESTING)
include(${CMAKE_CURRENT_LIST_DIR}/architecture.cmake)

# What is wrong or missing is said once, by cmake/cross_missing.cmake, which
# project() reads before it enables any language: an error raised in this file
# would be followed by CMake's own about a build program or compiler it never
# looked for, and so would this one without a compiler named, whichever it is.
macro(cross_missing)
  string(CONCAT GREET_CROSS_MISSING ${ARGN})
  set(CMAKE_CXX_COMPILER ${GREET_ARCH}-g++)
  list(APPEND CMAKE_PROJECT_TOP_LEVEL_INCLUDES ${CMAKE_CURRENT_LIST_DIR}/cross_missing.cmake)
  list(REMOVE_DUPLICATES CMAKE_PROJECT_TOP_LEVEL_INCLUDES)
endmacro()
set(GREET_CROSS_MISSING)
greet_architecture_names(names)
if(NOT GREET_ARCH)
  cross_missing("cmake/cross.cmake builds for the architecture named by -DGREET_ARCH=..., "
    "a Debian name from cmake/architectures.txt")
  return()
elseif(NOT GREET_ARCH IN_LIST names)
  list(JOIN names ", " names)
  cross_missing("no architecture \"${GREET_ARCH}\" in cmake/architectures.txt, which has ${names}")
  return()
endif()
greet_architecture(${GREET_ARCH})
if(NOT GREET_ARCH_CROSS_PREFIX)
  cross_missing("${GREET_ARCH} is built natively, without cmake/cross.cmake")
  return()
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${GREET_ARCH_PROCESSOR})
find_program(GREET_CROSS_CXX ${GREET_ARCH_CROSS_PREFIX}-g++)
find_program(GREET_CROSS_CC ${GREET_ARCH_CROSS_PREFIX}-gcc)
# greet, run by hand or by the delivery checks on this machine; without the
# tests (-DBUILD_TESTING=OFF) nothing here runs it. The static emulator is
# qemu-NAME-static where qemu-user-static has it, qemu-NAME where qemu-user
# does (Debian 14's has no other name).
find_program(GREET_QEMU_USER NAMES qemu-${GREET_ARCH_QEMU_USER}-static qemu-${GREET_ARCH_QEMU_USER})

set(cxx ${GREET_CROSS_CXX})
set(cc ${GREET_CROSS_CC})
if(NOT GREET_CROSS_CXX OR NOT GREET_CROSS_CC)
  cross_missing("no cross compiler for ${GREET_ARCH} "
    "(${GREET_ARCH_CROSS_PREFIX}-g++): run tools/setup ${GREET_ARCH}, or install Debian's "
    "g++-${GREET_ARCH_CROSS_PREFIX}")
  set(cxx ${GREET_ARCH_CROSS_PREFIX}-g++)
  set(cc ${GREET_ARCH_CROSS_PREFIX}-gcc)
elseif(NOT GREET_QEMU_USER AND (NOT DEFINED BUILD_TESTING OR BUILD_TESTING))
  cross_missing("no qemu-${GREET_ARCH_QEMU_USER}-static to run "
    "${GREET_ARCH} programs here for the tests: run tools/setup ${GREET_ARCH}, or install "
    "Debian's qemu-user-static (qemu-user from Debian 14 on), or configure with "
    "-DBUILD_TESTING=OFF")
endif()

set(CMAKE_C_COMPILER ${cc})
set(CMAKE_CXX_COMPILER ${cxx})
set(CMAKE_ASM_COMPILER ${cc})
if(GREET_QEMU_USER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${GREET_QEMU_USER})
endif()
