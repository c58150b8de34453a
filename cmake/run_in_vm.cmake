# Runs the test suite on an arm64 Linux kernel: qemu-system-aarch64 boots
# Debian's arm64 kernel with an initramfs that holds nothing but a small init,
# the test binary, greet and the bare reference program, each at its path in
# the build folder, so that the paths built into the tests hold inside too.
# The suite's output comes back on the serial console; any failure, or no
# result at all, fails this script.
#
#   cmake -DKERNEL=... -DINIT=... -DFILES=a,b,c -DWORK=dir -P run_in_vm.cmake
foreach(var KERNEL INIT FILES WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_in_vm.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT EXISTS "${KERNEL}")
  message(FATAL_ERROR "no arm64 kernel at \"${KERNEL}\": tools/setup arm64 installs it")
endif()
find_program(QEMU qemu-system-aarch64 REQUIRED)
find_program(CPIO cpio REQUIRED)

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

# -cpu max for pointer authentication and BTI, with QEMU's cheap stand-in for
# the architected authentication algorithm.
execute_process(
  COMMAND ${QEMU} -M virt -cpu max,pauth-impdef=on -smp 2 -m 1024
    -nic none -display none -monitor none -serial file:${WORK}/console.log -no-reboot
    -kernel ${KERNEL} -initrd ${WORK}/initramfs.cpio
    -append "console=ttyAMA0 panic=-1 quiet rdinit=/init"
  INPUT_FILE /dev/null TIMEOUT 900 RESULT_VARIABLE booted)
file(READ ${WORK}/console.log console)
file(REMOVE_RECURSE ${WORK})
message("${console}")
if(NOT booted EQUAL 0)
  message(FATAL_ERROR "qemu-system-aarch64 failed: ${booted}")
endif()
if(NOT console MATCHES "greet-vm: tests exited with status 0")
  message(FATAL_ERROR "the test suite did not pass on the arm64 kernel")
endif()
if(NOT console MATCHES "\\[  PASSED  \\] [0-9]+ tests")
  message(FATAL_ERROR "the arm64 kernel printed no test result")
endif()
