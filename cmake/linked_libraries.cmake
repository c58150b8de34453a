# Writes the copyright file of greet: its header, whose comment names each
# library whose code is linked into it, greet's own files, then the licence
# texts the libraries add.
#
# The libraries are either named:
#   cmake -DLIBRARIES=musl -DPARAGRAPHS=packaging/copyright -DCOPYRIGHT=copyright
#         -P linked_libraries.cmake
# or, for the Debian package, found out from the linker's map, each archive
# member and start file traced to its Debian source package by dpkg; the
# package's fields naming those source packages and versions are written too:
#   cmake -DMAP=greet.map -DPARAGRAPHS=packaging/copyright -DCOPYRIGHT=copyright
#         -DSTATIC_BUILT_USING=static-built-using -DBUILT_USING=built-using
#         -P linked_libraries.cmake
# Static-Built-Using names every one, as Debian Policy 7.8 has it for static
# linking; Built-Using only those whose licence asks that their source be
# kept with the program's, the LGPL's glibc (musl's MIT licence and libgcc's
# runtime exception do not). With Debian 12's dpkg, Built-Using names them
# all (below).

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
  set(static_built_using)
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
    list(APPEND static_built_using "${name} (= ${version})")
    if(library STREQUAL "glibc")
      list(APPEND built_using "${name} (= ${version})")
    endif()
  endforeach()
  # Debian 12's dpkg (1.21) documents Static-Built-Using, but its lintian
  # does not know it: there every source package goes into Built-Using,
  # which all of Debian 12's tools know.
  execute_process(COMMAND ${DPKG_QUERY} --show --showformat=\${Version} dpkg
    OUTPUT_VARIABLE dpkg_version OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(dpkg_version VERSION_LESS 1.22)
    set(built_using ${static_built_using})
    set(static_built_using)
  endif()
  foreach(field IN ITEMS built_using static_built_using)
    list(REMOVE_DUPLICATES ${field})
    list(SORT ${field})
    list(JOIN ${field} ", " ${field})
  endforeach()
  file(WRITE ${BUILT_USING} "${built_using}\n")
  file(WRITE ${STATIC_BUILT_USING} "${static_built_using}\n")
endif()

# The header names each library in its comment, as no file of greet's source
# holds their code: a Files paragraph would name paths that exist nowhere.
# Each library's file is its part of that comment, then the paragraphs of
# its licence's text, if greet's own Expat does not cover it.
file(READ ${PARAGRAPHS}/greet text)
set(licences)
foreach(library IN ITEMS musl glibc libgcc)
  if(library IN_LIST LIBRARIES)
    file(READ ${PARAGRAPHS}/${library} paragraph)
    string(FIND "${paragraph}" "\n\n" split)
    if(split EQUAL -1)
      string(APPEND text "${paragraph}")
    else()
      string(SUBSTRING "${paragraph}" 0 ${split} comment)
      math(EXPR split "${split} + 1")
      string(SUBSTRING "${paragraph}" ${split} -1 licence)
      string(APPEND text "${comment}\n")
      string(APPEND licences "${licence}")
    endif()
  endif()
endforeach()
file(READ ${PARAGRAPHS}/expat paragraph)
string(APPEND text "\n${paragraph}${licences}")
file(WRITE ${COPYRIGHT} "${text}")
