# link_static(TARGET LIBC PIE): links TARGET into one static executable that
# needs nothing at run time, against LIBC (musl or glibc), position-independent
# (static-pie: the image loads at a random address) when PIE is true.
function(link_static target libc pie)
  if(libc STREQUAL "musl")
    link_musl(${target} ${pie})
    # What the architecture's row adds to a link against musl, whose static
    # start-up differs from glibc's in what it applies (docs/hardening.md).
    # Given with the libraries, the options come after greet_hardening's, which
    # they may override.
    separate_arguments(flags UNIX_COMMAND "${GREET_ARCH_LINK_FLAGS}")
    if(flags)
      list(JOIN flags "," flags)
      target_link_libraries(${target} PRIVATE -Wl,${flags})
    endif()
  elseif(libc STREQUAL "glibc")
    # glibc checks the sizes of the calls it can when asked to; musl has no such
    # checks. Undefined first: the caller's flags or the compiler may define it
    # already, and a second definition is an error with warnings as errors.
    target_compile_options(${target} PRIVATE -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3)
    if(pie)
      target_compile_options(${target} PRIVATE -fPIE)
      target_link_options(${target} PRIVATE -static-pie)
    else()
      target_compile_options(${target} PRIVATE -fno-PIE)
      target_link_options(${target} PRIVATE -static)
    endif()
  else()
    message(FATAL_ERROR "GREET_LIBC is \"${libc}\": it must be musl or glibc")
  endif()
endfunction()
