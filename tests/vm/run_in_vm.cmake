# Runs the test suite on a Linux kernel of architecture ARCH: its qemu-system
# boots the newest of its kernels under /boot with an initramfs that holds
# nothing but a small init, the test binary, greet and the bare reference
# program, each at its path in the build folder, so that the paths built into
# the tests hold inside too. The emulator, its machine, the console and the
# kernel are ARCH's row of architectures.txt. The suite's output comes back on
# the serial console; any failure, or no result at all, fails this script.
# A machine that cannot start (no kernel, emulator or cpio) prints a SKIP line
# saying why, which CTest takes for a skip; under GREET_STRICT=1, where everything
# must run, it fails instead, and so does a suite that skipped a case.
#
#   cmake -DARCH=name -DINIT=... -DFILES=a,b,c -DWORK=dir -P run_in_vm.cmake
foreach(var ARCH INIT FILES WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_in_vm.cmake needs -D${var}=...")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/architecture.cmake)
greet_architecture(${ARCH})

# Looked for now rather than at configure time: installing what the message
# names is all it takes.
file(GLOB kernels ${GREET_ARCH_KERNEL})
list(SORT kernels COMPARE NATURAL ORDER DESCENDING)
list(POP_FRONT kernels kernel)
find_program(QEMU ${GREET_ARCH_QEMU_SYSTEM})
find_program(CPIO cpio)
set(missing)
set(lacks)
if(NOT kernel)
  if(GREET_ARCH_KERNEL_PACKAGE MATCHES ":")
    list(APPEND missing ${GREET_ARCH_KERNEL_PACKAGE})
  else()
    list(APPEND missing ${GREET_ARCH_KERNEL_PACKAGE}:${ARCH})
  endif()
  list(APPEND lacks "no kernel matches ${GREET_ARCH_KERNEL}")
endif()
if(NOT QEMU)
  list(APPEND missing ${GREET_ARCH_QEMU_PACKAGE})
  list(APPEND lacks "no ${GREET_ARCH_QEMU_SYSTEM}")
endif()
# A file the machine's options name, such as its firmware, comes from the
# qemu package column too.
separate_arguments(machine UNIX_COMMAND "${GREET_ARCH_QEMU_MACHINE}")
foreach(option IN LISTS machine)
  if(option MATCHES "^/" AND NOT EXISTS ${option})
    list(APPEND missing ${GREET_ARCH_QEMU_PACKAGE})
    list(APPEND lacks "no ${option}")
  endif()
endforeach()
list(REMOVE_DUPLICATES missing)
if(NOT CPIO)
  list(APPEND missing cpio)
  list(APPEND lacks "no cpio")
endif()
if(missing)
  list(JOIN missing " " missing)
  list(JOIN lacks ", " lacks)
  string(CONCAT why "the ${ARCH} test machine cannot start (${lacks}): run tools/setup ${ARCH}, "
    "or install Debian's ${missing}")
  if("$ENV{GREET_STRICT}" STREQUAL "1")
    message(FATAL_ERROR "${why} (GREET_STRICT=1: a test that would skip fails)")
  endif()
  message("SKIP: ${why}")
  return()
endif()

set(root ${WORK}/root)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${root}/proc ${root}/dev ${root}/tmp)
file(COPY_FILE ${INIT} ${root}/init)
string(REPLACE "," ";" FILES "${FILES}")
foreach(file IN LISTS FILES)
  get_filename_component(dir ${file} DIRECTORY)
  file(MAKE_DIRECTORY ${root}${dir})
  file(COPY_FILE ${file} ${root}${file})
endforeach()
execute_process(COMMAND find . COMMAND ${CPIO} --quiet -o -H newc
  WORKING_DIRECTORY ${root} OUTPUT_FILE ${WORK}/initramfs.cpio RESULT_VARIABLE packed)
if(NOT packed EQUAL 0)
  message(FATAL_ERROR "could not pack the initramfs: ${packed}")
endif()

message("${ARCH} test machine: ${QEMU} ${GREET_ARCH_QEMU_MACHINE}, kernel ${kernel}")
execute_process(
  COMMAND ${QEMU} ${machine}
    -nic none -display none -monitor none -serial file:${WORK}/console.log -no-reboot
    -kernel ${kernel} -initrd ${WORK}/initramfs.cpio
    -append "console=${GREET_ARCH_CONSOLE} panic=-1 quiet rdinit=/init"
  INPUT_FILE /dev/null TIMEOUT 900 RESULT_VARIABLE booted)
set(console "")
if(EXISTS ${WORK}/console.log)
  file(READ ${WORK}/console.log console)
endif()
file(REMOVE_RECURSE ${WORK})
message("${console}")
if(NOT booted EQUAL 0)
  message(FATAL_ERROR "${GREET_ARCH_QEMU_SYSTEM} failed: ${booted}")
endif()
if(NOT console MATCHES "greet-vm: tests exited with status 0")
  message(FATAL_ERROR "the test suite did not pass on the ${ARCH} kernel")
endif()
if(NOT console MATCHES "\\[  PASSED  \\] [0-9]+ tests")
  message(FATAL_ERROR "the ${ARCH} kernel printed no test result")
endif()
string(REGEX MATCHALL "\\[  SKIPPED \\] [^ \n]+\\.[^ \n]+ \\(" skipped "${console}")
if(skipped AND "$ENV{GREET_STRICT}" STREQUAL "1")
  list(TRANSFORM skipped REPLACE "^\\[  SKIPPED \\] (.*) \\($" "\\1")
  list(JOIN skipped ", " skipped)
  message(FATAL_ERROR "the ${ARCH} kernel skipped ${skipped} (GREET_STRICT=1: a test that would skip fails)")
endif()
