# The Debian packages that made a part of the release, for its build-info
# file: one line "NAME RELEASE PACKAGE VERSION" for each package that owns a
# file the part was made with, RELEASE being this system's Debian release.
#
#   cmake -DNAME=arm64 -DBUILD=build/arm64 -DPROGRAMS=cpack,dpkg-deb -DOUTPUT=FILE
#         -P release/buildinfo.cmake
#
# With BUILD, the files the build folder's cache names: the compiler, the one
# it runs for C++, the linker and the tools that strip and trim the
# executable, libgcc, the C library's libc.a and GoogleTest. PROGRAMS adds the tools
# that package the build, looked up on PATH. Only what made the part is named,
# not all that happens to be installed: two systems of one release with the
# same versions of these give the same lines.
cmake_minimum_required(VERSION 3.25)
if(NOT NAME OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DNAME=PART [-DBUILD=DIR] [-DPROGRAMS=P,...] -DOUTPUT=FILE -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
# The release by its number: testing's os-release gives only its code name,
# which cmake/debian-releases.txt numbers.
file(STRINGS /etc/os-release os_release REGEX "^VERSION_(ID|CODENAME)=")
set(release)
set(codename)
foreach(line IN LISTS os_release)
  if(line MATCHES "^VERSION_ID=\"?([^\"]*)\"?$")
    set(release ${CMAKE_MATCH_1})
  elseif(line MATCHES "^VERSION_CODENAME=\"?([^\"]*)\"?$")
    set(codename ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT release AND codename)
  include(${CMAKE_CURRENT_LIST_DIR}/../cmake/debian_release.cmake)
  greet_debian_release_named(${codename} release)
endif()
if(NOT release)
  message(FATAL_ERROR "/etc/os-release names no Debian release that cmake/debian-releases.txt knows "
    "(VERSION_ID, VERSION_CODENAME)")
endif()

set(files)
if(BUILD)
  load_cache(${BUILD} READ_WITH_PREFIX "" CMAKE_LINKER CMAKE_STRIP CMAKE_OBJCOPY
    GREET_LIBC GREET_MUSL_LIB_DIR GTest_DIR)
  # The compiler as the configure found it: a toolchain file names it outside the cache.
  file(GLOB compiler_files ${BUILD}/CMakeFiles/*/CMakeCXXCompiler.cmake)
  file(STRINGS "${compiler_files}" compiler REGEX "^set\\(CMAKE_CXX_COMPILER \"")
  string(REGEX REPLACE "^set\\(CMAKE_CXX_COMPILER \"([^\"]*)\"\\)$" "\\1" CMAKE_CXX_COMPILER "${compiler}")
  if(NOT CMAKE_CXX_COMPILER)
    message(FATAL_ERROR "${BUILD} names no C++ compiler: is it configured?")
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-prog-name=cc1plus OUTPUT_VARIABLE cc1plus
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name OUTPUT_VARIABLE libgcc
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  # GCC's driver names the cc1plus it runs; clang, which compiles by itself,
  # answers with the bare name.
  if(NOT IS_ABSOLUTE "${cc1plus}")
    set(cc1plus)
  endif()
  list(APPEND files ${CMAKE_CXX_COMPILER} ${cc1plus} ${CMAKE_LINKER} ${CMAKE_STRIP}
    ${CMAKE_OBJCOPY} ${libgcc} ${GTest_DIR}/GTestConfig.cmake)
  # The C library's archive: musl's, or the compiler's own glibc.
  if(GREET_LIBC STREQUAL "musl")
    list(APPEND files ${GREET_MUSL_LIB_DIR}/libc.a)
  else()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libc.a OUTPUT_VARIABLE libc
      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    list(APPEND files ${libc})
  endif()
endif()
string(REPLACE "," ";" PROGRAMS "${PROGRAMS}")
foreach(program IN LISTS PROGRAMS)
  find_program(found ${program} NO_CACHE REQUIRED)
  list(APPEND files ${found})
  unset(found)
endforeach()

set(lines)
foreach(file IN LISTS files)
  file(REAL_PATH ${file} real)
  # dpkg knows a file by the path its package gave it, which on a merged /usr
  # may be the one without /usr.
  set(names ${real})
  if(real MATCHES "^/usr(/(bin|sbin|lib[^/]*)/.*)$")
    list(APPEND names ${CMAKE_MATCH_1})
  endif()
  set(owner)
  foreach(path IN LISTS names)
    execute_process(COMMAND dpkg-query --search ${path} OUTPUT_VARIABLE found
      RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND found MATCHES "^([^,:]+(:[a-z0-9]+)?)[,:]")
      set(owner ${CMAKE_MATCH_1})
      break()
    endif()
  endforeach()
  if(NOT owner)
    message(FATAL_ERROR "no Debian package owns ${real}, which made ${NAME}")
  endif()
  execute_process(COMMAND dpkg-query --show --showformat=\${Version} ${owner}
    OUTPUT_VARIABLE version COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND lines "${NAME} ${release} ${owner} ${version}")
endforeach()
list(REMOVE_DUPLICATES lines)
list(SORT lines)
list(JOIN lines "\n" text)
file(WRITE ${OUTPUT} "${text}\n")
