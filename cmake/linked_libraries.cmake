# Writes the copyright file of greet: greet's paragraph, then one for each
# library whose code is linked into it, then the licence texts.
#
# The libraries are either named:
#   cmake -DLIBRARIES=musl -DPARAGRAPHS=packaging/copyright -DCOPYRIGHT=copyright
#         -P linked_libraries.cmake
# or, for the Debian package, found out from the linker's map, each archive
# member and start file traced to its Debian source package by dpkg; the
# Built-Using field naming those source packages and versions is written too:
#   cmake -DMAP=greet.map -DPARAGRAPHS=packaging/copyright
#         -DCOPYRIGHT=copyright -DBUILT_USING=built-using -P linked_libraries.cmake

cmake_minimum_required(VERSION 3.25)

if(DEFINED MAP)
  # Every input the link took is named in the map by its absolute path: start
  # files as /x/crt1.o, archive members as /x/libc.a(write.lo). GNU ld and
  # lld lay the map out differently but both name them so; greet's own
  # objects are named relative to the build folder.
  set(input "(^|[ \t])/[^ \t():]+(\\.o|\\.a\\()")
  file(STRINGS ${MAP} lines REGEX "${input}")
  set(inputs)
  foreach(line IN LISTS lines)
    string(REGEX MATCHALL "${input}" paths "${line}")
    foreach(path IN LISTS paths)
      string(REGEX REPLACE "^[ \t]+|\\($" "" path "${path}")
      file(REAL_PATH ${path} path)
      list(APPEND inputs ${path})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES inputs)
  if(NOT inputs)
    message(FATAL_ERROR "${MAP} names no library: was greet linked with -Wl,-Map?")
  endif()

  find_program(DPKG_QUERY dpkg-query)
  if(NOT DPKG_QUERY)
    message(FATAL_ERROR "dpkg-query was not found: without it the libraries linked into greet "
      "cannot be traced to their Debian packages, and their licences cannot be told")
  endif()
  set(LIBRARIES)
  set(built_using)
  foreach(path IN LISTS inputs)
    execute_process(COMMAND ${DPKG_QUERY} --search ${path}
      OUTPUT_VARIABLE owner RESULT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT found EQUAL 0)
      message(FATAL_ERROR "${path} is linked into greet but belongs to no Debian package: "
        "its licence cannot be told")
    endif()
    string(REGEX REPLACE ": .*" "" package "${owner}")
    execute_process(COMMAND ${DPKG_QUERY} --show "--showformat=\${source:Package} \${source:Version}"
      ${package} OUTPUT_VARIABLE source OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE " " ";" source "${source}")
    list(GET source 0 name)
    list(GET source 1 version)
    # The paragraph for a library, whichever source package (native or cross) ships it.
    if(name STREQUAL "musl")
      set(library musl)
    elseif(name MATCHES "^(glibc|cross-toolchain-base)")
      set(library glibc)
    elseif(name MATCHES "^gcc-[0-9]+")
      set(library libgcc)
    else()
      message(FATAL_ERROR "${path}, from source package ${name}, is linked into greet, "
        "and the copyright file has no paragraph for it")
    endif()
    list(APPEND LIBRARIES ${library})
    list(APPEND built_using "${name} (= ${version})")
  endforeach()
  list(REMOVE_DUPLICATES built_using)
  list(SORT built_using)
  list(JOIN built_using ", " built_using)
  file(WRITE ${BUILT_USING} "${built_using}\n")
endif()

file(READ ${PARAGRAPHS}/greet text)
foreach(library IN ITEMS musl glibc libgcc)
  if(library IN_LIST LIBRARIES)
    file(READ ${PARAGRAPHS}/${library} paragraph)
    string(APPEND text "\n${paragraph}")
  endif()
endforeach()
file(READ ${PARAGRAPHS}/expat paragraph)
string(APPEND text "\n${paragraph}")
file(WRITE ${COPYRIGHT} "${text}")
