# The hardening flags that every program of the build is compiled with, greet
# and the programs it is measured against and tested by; and
# greet_hardening, what they are linked with and what keeps two builds of one
# commit byte-identical. What every row has comes first, in the order Debian's
# dpkg-buildflags gives it: the stack protector; stack clash protection,
# where the compiler has it for the architecture (it probes each page of a
# large frame, and greet has none); then what each processor adds
# (branch-target marks, return-address signing), its row's hardening column;
# and the format warnings that Debian's flags make errors.
#
# Where the caller's CMAKE_CXX_FLAGS hold one of these flags too, as Debian's
# package build gives dpkg-buildflags' there, the compiler is given it once, in
# this list's place: it records each code generation option it is given, in
# order, in the debug information, so the package's greet and debug file are
# then the release's, byte for byte (docs/packaging.md). Every other flag of
# the caller's stays where it was, and reaches every program as before.
include(CheckCXXCompilerFlag)
set(GREET_HARDENING_FLAGS -fstack-protector-strong)
check_cxx_compiler_flag(-fstack-clash-protection GREET_HAS_STACK_CLASH_PROTECTION)
if(GREET_HAS_STACK_CLASH_PROTECTION)
  list(APPEND GREET_HARDENING_FLAGS -fstack-clash-protection)
endif()
separate_arguments(extra UNIX_COMMAND "${GREET_ARCH_HARDENING}")
# -Wdate-time, as Debian's flags: a date or time in the code would make two
# builds of one commit differ.
list(APPEND GREET_HARDENING_FLAGS ${extra} -Wformat -Werror=format-security -Wdate-time)
separate_arguments(given UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
if(given)
  list(REMOVE_ITEM given ${GREET_HARDENING_FLAGS})
  list(JOIN given " " CMAKE_CXX_FLAGS)
endif()

add_compile_options(${GREET_HARDENING_FLAGS})

add_library(greet_hardening INTERFACE)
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
