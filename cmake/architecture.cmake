# greet_architecture(NAME): reads NAME's row of architectures.txt and sets one
# variable per column in the caller's scope, named by the column's header:
# GREET_ARCH_DEBIAN, GREET_ARCH_CROSS_PREFIX, GREET_ARCH_MUSL_TRIPLET, ...,
# GREET_ARCH_HARDENING. A "-" comes back empty. The toolchain file, the build
# and the test machine's runner all take what differs between architectures
# from here, so a new architecture is a new row and nothing else.
#
# greet_native_architecture(VAR): the Debian name of the row whose processor
# is CMAKE_SYSTEM_PROCESSOR, for a build that is not cross-compiled.
set(GREET_ARCHITECTURES ${CMAKE_CURRENT_LIST_DIR}/architectures.txt)

function(greet_architecture_rows columns_var rows_var)
  file(STRINGS ${GREET_ARCHITECTURES} lines)
  set(rows)
  foreach(line IN LISTS lines)
    if(line MATCHES "^# *debian *\\|")
      string(REGEX REPLACE "^# *" "" line "${line}")
      string(REPLACE "|" ";" names "${line}")
      set(columns)
      foreach(name IN LISTS names)
        string(STRIP "${name}" name)
        string(REGEX REPLACE "[ -]" "_" name "${name}")
        string(TOUPPER "${name}" name)
        list(APPEND columns ${name})
      endforeach()
    elseif(NOT line MATCHES "^ *(#|$)")
      list(APPEND rows "${line}")
    endif()
  endforeach()
  if(NOT columns)
    message(FATAL_ERROR "${GREET_ARCHITECTURES} has no header naming its columns")
  endif()
  set(${columns_var} ${columns} PARENT_SCOPE)
  set(${rows_var} "${rows}" PARENT_SCOPE)
endfunction()

# The row's fields as a list, or nothing when no row has VALUE in COLUMN.
function(greet_architecture_find column value columns_var fields_var)
  greet_architecture_rows(columns rows)
  list(FIND columns ${column} at)
  foreach(row IN LISTS rows)
    string(REPLACE "|" ";" fields "${row}")
    set(stripped)
    foreach(field IN LISTS fields)
      string(STRIP "${field}" field)
      list(APPEND stripped "${field}")
    endforeach()
    list(LENGTH stripped count)
    list(LENGTH columns expected)
    if(NOT count EQUAL expected)
      message(FATAL_ERROR "${GREET_ARCHITECTURES}: ${expected} columns expected, "
        "${count} in \"${row}\"")
    endif()
    list(GET stripped ${at} field)
    if(field STREQUAL value)
      set(${columns_var} ${columns} PARENT_SCOPE)
      set(${fields_var} "${stripped}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${fields_var} "" PARENT_SCOPE)
endfunction()

macro(greet_architecture name)
  greet_architecture_find(DEBIAN "${name}" _greet_columns _greet_fields)
  if(NOT _greet_fields)
    greet_architecture_rows(_greet_columns _greet_rows)
    set(_greet_names)
    foreach(_greet_row IN LISTS _greet_rows)
      string(REGEX REPLACE " *\\|.*" "" _greet_row "${_greet_row}")
      string(STRIP "${_greet_row}" _greet_row)
      list(APPEND _greet_names ${_greet_row})
    endforeach()
    list(JOIN _greet_names ", " _greet_names)
    message(FATAL_ERROR "no architecture \"${name}\" in ${GREET_ARCHITECTURES}; "
      "it knows ${_greet_names}")
  endif()
  foreach(_greet_column IN LISTS _greet_columns)
    list(POP_FRONT _greet_fields _greet_field)
    if(_greet_field STREQUAL "-")
      set(_greet_field "")
    endif()
    set(GREET_ARCH_${_greet_column} "${_greet_field}")
  endforeach()
endmacro()

function(greet_native_architecture var)
  greet_architecture_find(PROCESSOR "${CMAKE_SYSTEM_PROCESSOR}" columns fields)
  if(NOT fields)
    message(FATAL_ERROR "no row of ${GREET_ARCHITECTURES} is for this machine's processor, "
      "${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  list(GET fields 0 name)
  set(${var} ${name} PARENT_SCOPE)
endfunction()

# greet_build_architecture(): GREET_ARCH (cached) and its row's variables for
# this build: the preset's architecture when cross-compiling, else this
# machine's. A name that is not the machine's without the cross toolchain file
# would label this machine's code as another's, so it stops the build.
macro(greet_build_architecture)
  if(NOT GREET_ARCH)
    if(CMAKE_CROSSCOMPILING)
      message(FATAL_ERROR "cross-compiling needs -DGREET_ARCH=NAME (see cmake/cross.cmake)")
    endif()
    greet_native_architecture(GREET_ARCH)
  endif()
  set(GREET_ARCH ${GREET_ARCH} CACHE STRING "Debian name of the architecture greet is built for")
  greet_architecture(${GREET_ARCH})
  if(NOT CMAKE_CROSSCOMPILING AND NOT GREET_ARCH_PROCESSOR STREQUAL CMAKE_SYSTEM_PROCESSOR)
    message(FATAL_ERROR "GREET_ARCH is ${GREET_ARCH}, but this is a native build for "
      "${CMAKE_SYSTEM_PROCESSOR}: configure with the ${GREET_ARCH} preset, whose toolchain "
      "file is cmake/cross.cmake")
  endif()
endmacro()
