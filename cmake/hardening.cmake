# greet_hardening: the hardening flags that greet and the programs it is
# measured against are built with, and what keeps two builds of one commit
# byte-identical. The stack protector is everywhere; what each processor adds
# (branch-target marks, return-address signing) is its row's hardening column.
add_library(greet_hardening INTERFACE)
separate_arguments(extra UNIX_COMMAND "${GREET_ARCH_HARDENING}")
target_compile_options(greet_hardening INTERFACE -fstack-protector-strong ${extra})
target_compile_options(greet_hardening INTERFACE
  # No folder in the executable: two builds of one commit are identical, and
  # the debugger names main.cpp relative to the source root. The compiler
  # tries the last map first: the build folder, where it compiles, becomes
  # ".", before the source folder (which may hold it) is taken off the
  # source's name.
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
  -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
target_link_options(greet_hardening INTERFACE
  -Wl,-z,relro,-z,now -Wl,-z,noexecstack -Wl,--build-id=sha1)
