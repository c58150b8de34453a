# Finds out from the linker's map which libraries' code went into greet, and
# writes what its package must say of them: the copyright file, with a
# paragraph for each library, and the Built-Using field, naming each one's
# Debian source package and version as this machine's dpkg knows them.
#
#   cmake -DMAP=greet.map -DPARAGRAPHS=packaging/copyright
#         -DCOPYRIGHT=copyright -DBUILT_USING=built-using -P linked_libraries.cmake

cmake_minimum_required(VERSION 3.25)

# What the map lists: the object files loaded (the start files among them),
# then, under "Archive member included", each member taken from an archive.
file(STRINGS ${MAP} lines REGEX "^(LOAD /.*\\.o$|/[^ ]*\\.a\\()")
set(inputs)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^LOAD " "" path "${line}")
  string(REGEX REPLACE "\\(.*" "" path "${path}")
  file(REAL_PATH ${path} path)
  list(APPEND inputs ${path})
endforeach()
list(REMOVE_DUPLICATES inputs)
if(NOT inputs)
  message(FATAL_ERROR "${MAP} names no library: was greet linked with -Wl,-Map?")
endif()

set(groups)
set(built_using)
foreach(path IN LISTS inputs)
  execute_process(COMMAND dpkg-query --search ${path}
    OUTPUT_VARIABLE owner RESULT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT found EQUAL 0)
    message(FATAL_ERROR "${path} is linked into greet but belongs to no Debian package: "
      "its licence cannot be told")
  endif()
  string(REGEX REPLACE ": .*" "" package "${owner}")
  execute_process(COMMAND dpkg-query --show "--showformat=\${source:Package} \${source:Version}"
    ${package} OUTPUT_VARIABLE source OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE " " ";" source "${source}")
  list(GET source 0 name)
  list(GET source 1 version)
  # The paragraph for a library, whichever source package (native or cross) ships it.
  if(name STREQUAL "musl")
    set(group musl)
  elseif(name MATCHES "^(glibc|cross-toolchain-base)")
    set(group glibc)
  elseif(name MATCHES "^gcc-[0-9]+")
    set(group libgcc)
  else()
    message(FATAL_ERROR "${path}, from source package ${name}, is linked into greet, "
      "and the copyright file has no paragraph for it")
  endif()
  list(APPEND groups ${group})
  list(APPEND built_using "${name} (= ${version})")
endforeach()
list(REMOVE_DUPLICATES groups)
list(REMOVE_DUPLICATES built_using)
list(SORT built_using)

file(READ ${PARAGRAPHS}/greet text)
foreach(group IN ITEMS musl glibc libgcc)
  if(group IN_LIST groups)
    file(READ ${PARAGRAPHS}/${group} paragraph)
    string(APPEND text "\n${paragraph}")
  endif()
endforeach()
file(READ ${PARAGRAPHS}/expat paragraph)
string(APPEND text "\n${paragraph}")
file(WRITE ${COPYRIGHT} "${text}")

list(JOIN built_using ", " built_using)
file(WRITE ${BUILT_USING} "${built_using}\n")
