# What is made from the architecture table, cmake/architectures.txt:
# CMakePresets.json, the presets of tools/presets.json.in followed by those of
# every cross-built row, the architecture tables of README.md and
# docs/building.md (between their "architectures" markers), and
# packaging/greet.spec's ExclusiveArch, the rpm column with each architecture
# once. Run it after changing the table, and commit what it writes:
#
#   cmake -P tools/generate.cmake            writes them
#   cmake -P tools/generate.cmake --check    writes nothing; one line for each
#                                            row that has no preset or a stale
#                                            one, or a stale table line, and fails
#
# The suite runs the check (the architectures.generated test), and the release
# command runs it before it builds anything.
cmake_minimum_required(VERSION 3.25)
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH source)
include(${source}/cmake/architecture.cmake)

set(check OFF)
if(CMAKE_ARGC GREATER 3)
  if(CMAKE_ARGV3 STREQUAL "--check")
    set(check ON)
  else()
    message(FATAL_ERROR "usage: cmake -P tools/generate.cmake [--check]")
  endif()
endif()

set(presets_file CMakePresets.json)
set(begin_marker "<!-- architectures: made from cmake/architectures.txt by cmake -P tools/generate.cmake -->")
set(end_marker "<!-- architectures end -->")

# The kernel the suite boots, in words: Debian's FLAVOUR kernel, and the
# architecture it is built for when that is another one (armel boots armhf's).
function(kernel_words arch var)
  string(REGEX REPLACE "^linux-image-" "" flavour "${GREET_ARCH_KERNEL_PACKAGE}")
  set(words "Debian's ${flavour} kernel")
  if(flavour MATCHES "^(.*):(.*)$")
    set(words "Debian's ${CMAKE_MATCH_1} kernel")
    if(NOT CMAKE_MATCH_2 STREQUAL arch AND NOT CMAKE_MATCH_2 STREQUAL CMAKE_MATCH_1)
      string(APPEND words " for ${CMAKE_MATCH_2}")
    endif()
  endif()
  set(${var} "${words}" PARENT_SCOPE)
endfunction()

# The presets of one row, each kind a JSON object on one line:
# configure_ARCH, build_ARCH, test_ARCH, workflow_ARCH in the caller's scope.
function(row_presets arch)
  greet_architecture(${arch})
  kernel_words(${arch} kernel)
  # Debian's and qemu's names, which hold no character that JSON escapes.
  set(display "\"Release for ${arch}\"")
  set(description "\"Cross-built for ${arch}, tested on ${kernel} in ${GREET_ARCH_QEMU_SYSTEM}\"")
  set(configure_${arch} "{ \"name\": \"${arch}\", \"inherits\": \"cross\", \"displayName\": ${display}, \"description\": ${description}, \"cacheVariables\": { \"GREET_ARCH\": \"${arch}\" } }" PARENT_SCOPE)
  set(build_${arch} "{ \"name\": \"${arch}\", \"configurePreset\": \"${arch}\" }" PARENT_SCOPE)
  set(test_${arch} "{ \"name\": \"${arch}\", \"inherits\": \"cross\", \"configurePreset\": \"${arch}\" }" PARENT_SCOPE)
  set(workflow_${arch} "{ \"name\": \"${arch}\", \"steps\": [ { \"type\": \"configure\", \"name\": \"${arch}\" }, { \"type\": \"build\", \"name\": \"${arch}\" }, { \"type\": \"test\", \"name\": \"${arch}\" } ] }" PARENT_SCOPE)
endfunction()

# Markdown's code span, or "none" for an empty field.
function(code text var)
  if(text STREQUAL "")
    set(${var} "none" PARENT_SCOPE)
  else()
    set(${var} "`${text}`" PARENT_SCOPE)
  endif()
endfunction()

# README.md's line and docs/building.md's line of one row: readme_ARCH, building_ARCH.
function(row_lines arch)
  greet_architecture(${arch})
  kernel_words(${arch} kernel)
  if(GREET_ARCH_CROSS_PREFIX)
    set(tested "${kernel} in qemu")
    set(boots "${kernel}")
  else()
    set(tested "the build machine, and ${kernel} in qemu")
    set(boots "the build machine's, and ${kernel}")
  endif()
  string(REPLACE " " ", " releases "${GREET_ARCH_RELEASES}")
  code("${GREET_ARCH_QEMU_MACHINE}" machine)
  code("${GREET_ARCH_HARDENING}" flags)
  set(readme_${arch} "| ${GREET_ARCH_TITLE} | `${arch}` | `${GREET_ARCH_OCI}` | ${tested} |" PARENT_SCOPE)
  set(building_${arch} "| `${arch}` | ${releases} | ${boots}, ${GREET_ARCH_QEMU_SYSTEM} ${machine} | ${GREET_ARCH_LINK} | ${flags} |" PARENT_SCOPE)
endfunction()

greet_architecture_names(names)
set(cross)
foreach(arch IN LISTS names)
  greet_architecture(${arch})
  if(GREET_ARCH_CROSS_PREFIX)
    list(APPEND cross ${arch})
    row_presets(${arch})
  endif()
  row_lines(${arch})
endforeach()

# The presets: the template's, and after them, in each list, those of every
# cross-built row.
foreach(kind IN ITEMS configure build test workflow)
  set(${kind}Presets)
  foreach(arch IN LISTS cross)
    string(APPEND ${kind}Presets ",\n    ${${kind}_${arch}}")
  endforeach()
endforeach()
file(READ ${source}/tools/presets.json.in template)
string(CONFIGURE "${template}" json @ONLY)

# A markdown file with its block between the markers replaced by LINES.
function(replace_block file header lines var)
  file(READ ${source}/${file} text)
  string(FIND "${text}" "${begin_marker}\n" begin)
  string(FIND "${text}" "${end_marker}" end)
  if(begin EQUAL -1 OR end LESS begin)
    message(FATAL_ERROR "${file} has no \"${begin_marker}\" line followed by \"${end_marker}\"")
  endif()
  string(LENGTH "${begin_marker}\n" skip)
  math(EXPR from "${begin} + ${skip}")
  string(SUBSTRING "${text}" 0 ${from} head)
  string(SUBSTRING "${text}" ${end} -1 tail)
  math(EXPR length "${end} - ${from}")
  string(SUBSTRING "${text}" ${from} ${length} old)
  string(JOIN "\n" block ${header} ${lines})
  set(${var} "${head}${block}\n${tail}" PARENT_SCOPE)
  set(${var}_old "${old}" PARENT_SCOPE)
endfunction()

set(readme_lines)
set(building_lines)
foreach(arch IN LISTS names)
  list(APPEND readme_lines "${readme_${arch}}")
  list(APPEND building_lines "${building_${arch}}")
endforeach()
replace_block(README.md "| architecture | Debian name | image platform | tested on |;|---|---|---|---|"
  "${readme_lines}" readme)
replace_block(docs/building.md
  "| Debian name | Debian releases | kernel the suite runs on, and its machine | link | flags beyond `-fstack-protector-strong` |;|---|---|---|---|---|"
  "${building_lines}" building)

# greet.spec's ExclusiveArch, its spacing kept.
set(rpm_arches)
foreach(arch IN LISTS names)
  greet_architecture(${arch})
  list(APPEND rpm_arches ${GREET_ARCH_RPM})
endforeach()
list(REMOVE_DUPLICATES rpm_arches)
list(JOIN rpm_arches " " rpm_arches)
file(READ ${source}/packaging/greet.spec recipe_old)
if(NOT recipe_old MATCHES "\nExclusiveArch:[ \t]*[^\n]*\n")
  message(FATAL_ERROR "packaging/greet.spec has no ExclusiveArch line")
endif()
string(REGEX REPLACE "\n(ExclusiveArch:[ \t]*)[^\n]*\n" "\n\\1${rpm_arches}\n" recipe "${recipe_old}")

if(NOT check)
  file(WRITE ${source}/${presets_file} "${json}")
  file(WRITE ${source}/packaging/greet.spec "${recipe}")
  file(WRITE ${source}/README.md "${readme}")
  file(WRITE ${source}/docs/building.md "${building}")
  return()
endif()

# The check: what a row lacks or has stale, named by the row.
set(problems)
if(EXISTS ${source}/${presets_file})
  file(READ ${source}/${presets_file} committed)
else()
  set(committed "{}")
endif()
foreach(kind IN ITEMS configure build test workflow)
  string(JSON array ERROR_VARIABLE error GET "${committed}" ${kind}Presets)
  set(count 0)
  if(NOT error)
    string(JSON count LENGTH "${array}")
  endif()
  set(seen)
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON entry GET "${array}" ${i})
      string(JSON name GET "${entry}" name)
      list(APPEND seen ${name})
      set(have_${name} "${entry}")
    endforeach()
  endif()
  foreach(arch IN LISTS cross)
    if(NOT arch IN_LIST seen)
      list(APPEND problems "${presets_file}: row ${arch} has no ${kind} preset")
    else()
      string(JSON same EQUAL "${have_${arch}}" "${${kind}_${arch}}")
      if(NOT same)
        list(APPEND problems "${presets_file}: row ${arch}'s ${kind} preset is stale")
      endif()
    endif()
  endforeach()
endforeach()
if(NOT problems AND NOT committed STREQUAL json)
  list(APPEND problems "${presets_file}: not as tools/generate.cmake writes it")
endif()

set(file_readme README.md)
set(file_building docs/building.md)
foreach(doc IN ITEMS readme building)
  set(file ${file_${doc}})
  foreach(arch IN LISTS names)
    string(FIND "${${doc}_old}" "${${doc}_${arch}}\n" at)
    if(at EQUAL -1)
      list(APPEND problems "${file}: the architecture table's row ${arch} is missing or stale")
    endif()
  endforeach()
  file(READ ${source}/${file} text)
  if(NOT problems AND NOT text STREQUAL "${${doc}}")
    list(APPEND problems "${file}: the architecture table is not as tools/generate.cmake writes it")
  endif()
endforeach()

if(NOT recipe STREQUAL recipe_old)
  list(APPEND problems "packaging/greet.spec: ExclusiveArch is not ${rpm_arches}, the table's rpm column")
endif()

if(problems)
  foreach(problem IN LISTS problems)
    message(NOTICE "${problem}")
  endforeach()
  message(NOTICE "(cmake -P tools/generate.cmake writes them from the table; commit what it writes)")
  message(FATAL_ERROR)
endif()
