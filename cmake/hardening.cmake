# greet_hardening: the hardening flags that greet and the programs it is
# measured against are built with, per architecture, and what keeps two builds
# of one commit byte-identical.
add_library(greet_hardening INTERFACE)
target_compile_options(greet_hardening INTERFACE -fstack-protector-strong)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  # Branch-target marks (endbr64) and shadow-stack readiness.
  target_compile_options(greet_hardening INTERFACE -fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  # Pointer authentication of return addresses and BTI landing pads.
  target_compile_options(greet_hardening INTERFACE -mbranch-protection=standard)
endif()
target_compile_options(greet_hardening INTERFACE
  # No build folder in the executable: two builds of one commit are identical.
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
  -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
target_link_options(greet_hardening INTERFACE
  -Wl,-z,relro,-z,now -Wl,-z,noexecstack -Wl,--build-id=sha1)
