# link_musl(TARGET PIE): builds TARGET against musl, the C library made for small
# static executables, instead of the toolchain's own glibc. The compiler stays
# the same; musl's headers stand in for glibc's (the compiler's builtin ones
# aside), and the link takes musl's start files and libc.a, then libgcc.a, and
# nothing else: no libstdc++, no libgcc_s. Code that needs the C++ run time
# library then fails to link instead of mixing two C libraries.
#
# Debian's musl-dev:ARCH puts musl beside glibc, under the architecture's musl
# triplet, which is not always glibc's with "musl" for "gnu": the row says it.
set(GREET_MUSL_TRIPLET ${GREET_ARCH_MUSL_TRIPLET})
find_path(GREET_MUSL_INCLUDE_DIR stdio.h PATHS /usr/include/${GREET_MUSL_TRIPLET}
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_path(GREET_MUSL_LIB_DIR rcrt1.o PATHS /usr/lib/${GREET_MUSL_TRIPLET}
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT GREET_MUSL_INCLUDE_DIR OR NOT GREET_MUSL_LIB_DIR OR NOT GREET_MUSL_TRIPLET)
  message(FATAL_ERROR "musl for ${GREET_ARCH} was not found under "
    "/usr/include/${GREET_MUSL_TRIPLET} and /usr/lib/${GREET_MUSL_TRIPLET}: run "
    "tools/setup ${GREET_ARCH}, or install Debian's musl-dev:${GREET_ARCH}; or configure "
    "with -DGREET_LIBC=glibc to link against glibc instead.")
endif()
# Folders the caller names (a distribution's musl elsewhere, as Fedora's
# %_musl_includedir and %_musl_libdir) are taken as they are: one that lacks
# musl's files stops here, not the build at its first missing file.
foreach(found IN ITEMS GREET_MUSL_INCLUDE_DIR/stdio.h GREET_MUSL_LIB_DIR/libc.a)
  string(REGEX REPLACE "/.*" "" dir ${found})
  string(REGEX REPLACE ".*/" "" file ${found})
  if(NOT EXISTS "${${dir}}/${file}")
    message(FATAL_ERROR "${dir}=${${dir}} holds no ${file} of musl: name the folder of musl's "
      "headers (-DGREET_MUSL_INCLUDE_DIR) and of its libc.a and start files (-DGREET_MUSL_LIB_DIR)")
  endif()
endforeach()

# musl's version, from its libc.a, whose version object holds it as a string
# (its headers name none).
set(GREET_MUSL_VERSION)
execute_process(COMMAND ${CMAKE_AR} t ${GREET_MUSL_LIB_DIR}/libc.a OUTPUT_VARIABLE members
  RESULT_VARIABLE failed ERROR_QUIET)
if(NOT failed AND members MATCHES "(^|\n)(version\\.l?o)\n")
  set(object ${CMAKE_BINARY_DIR}/CMakeFiles/musl-${CMAKE_MATCH_2})
  execute_process(COMMAND ${CMAKE_AR} p ${GREET_MUSL_LIB_DIR}/libc.a ${CMAKE_MATCH_2}
    OUTPUT_FILE ${object} RESULT_VARIABLE failed)
  if(NOT failed)
    file(STRINGS ${object} version LIMIT_COUNT 1 REGEX "^[0-9]+\\.[0-9]+\\.[0-9]+")
    string(REGEX MATCH "^[0-9]+\\.[0-9]+\\.[0-9]+" GREET_MUSL_VERSION "${version}")
  endif()
  file(REMOVE ${object})
endif()

# musl's static-pie start-up applies RELR relocations from 1.2.4 on: before,
# it leaves their slots as the linker wrote them, and the start-up itself
# reads one to find the thread-local storage. Where the caller's link flags
# ask for RELR (-z pack-relative-relocs, or lld's --pack-dyn-relocs=relr),
# the link against an older musl, or one of no known version, undoes that.
set(GREET_MUSL_NO_RELR OFF)
string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
string(REGEX MATCHALL "(no)?pack-relative-relocs|pack-dyn-relocs=[a-z+]+" asked
  "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${config}}")
set(relr "")
list(POP_BACK asked relr)
if("${relr}" MATCHES "^pack-relative-relocs$|relr$" AND GREET_STATIC_PIE
    AND (NOT GREET_MUSL_VERSION OR GREET_MUSL_VERSION VERSION_LESS 1.2.4))
  set(GREET_MUSL_NO_RELR ON)
  if(NOT GREET_MUSL_VERSION)
    set(GREET_MUSL_VERSION "of no known version")
  endif()
  message(NOTICE "The link flags ask for RELR relocations (${relr}), which the static-pie start-up of musl "
    "${GREET_MUSL_VERSION} does not apply (1.2.4 does): linked with -z nopack-relative-relocs instead.")
endif()

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE GREET_COMPILER_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
  OUTPUT_VARIABLE GREET_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)

function(link_musl target pie)
  target_compile_options(${target} PRIVATE
    -nostdinc -nostdinc++
    "SHELL:-isystem ${GREET_MUSL_INCLUDE_DIR}" "SHELL:-isystem ${GREET_COMPILER_INCLUDE_DIR}"
    # No C++ run time behind them: nothing may throw or ask for type information.
    -fno-exceptions -fno-rtti)
  set(lib ${GREET_MUSL_LIB_DIR})
  if(pie)
    target_compile_options(${target} PRIVATE -fPIE)
    # What -static-pie asks of the linker, spelled out: g++'s Arm and MIPS
    # drivers do not know -static-pie and would link a dynamic PIE that needs an
    # interpreter. rcrt1.o relocates the image itself.
    target_link_options(${target} PRIVATE -static "LINKER:-pie,--no-dynamic-linker,-z,text,--eh-frame-hdr"
      -nostdlib ${lib}/rcrt1.o ${lib}/crti.o)
    if(GREET_MUSL_NO_RELR)
      # After the caller's flags, where the linker's last word counts.
      target_link_options(${target} PRIVATE LINKER:-z,nopack-relative-relocs)
    endif()
  else()
    target_compile_options(${target} PRIVATE -fno-PIE)
    target_link_options(${target} PRIVATE -static -nostdlib ${lib}/crt1.o ${lib}/crti.o)
  endif()
  # After the objects: the libraries, then the end of the .init and .fini sections.
  target_link_libraries(${target} PRIVATE ${lib}/libc.a ${GREET_LIBGCC} ${lib}/crtn.o)
endfunction()
