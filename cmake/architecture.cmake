# The architecture table, architectures.txt, for CMake: one row per
# architecture, its columns named by the table's header line. The toolchain
# file, the build, the test machine's runner, the image and the release take
# what differs between architectures from here.
#
# greet_architecture(NAME): one variable per column of NAME's row, in the
# caller's scope, named by the column's header: GREET_ARCH_DEBIAN,
# GREET_ARCH_CROSS_PREFIX, ..., GREET_ARCH_RELEASES. A "-" comes back empty.
# greet_architecture_names(VAR): every row's Debian name, in the table's order.
# greet_native_architecture(VAR): the Debian name of the row whose processor
# is CMAKE_SYSTEM_PROCESSOR, for a build that is not cross-compiled.
set(GREET_ARCHITECTURES ${CMAKE_CURRENT_LIST_DIR}/architectures.txt)
# A build folder configured from the table is configured again when it changes.
if(CMAKE_PROJECT_NAME)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${GREET_ARCHITECTURES})
endif()

# The column names, upper case with "_" for blanks and hyphens, and the rows,
# each a list of its fields.
function(_greet_table columns_var rows_var)
  file(STRINGS ${GREET_ARCHITECTURES} lines)
  set(columns)
  set(rows)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ \t]*\\|[ \t]*" "|" line "${line}")
    string(STRIP "${line}" line)
    if(line MATCHES "^# *(debian\\|.*)$")
      string(TOUPPER "${CMAKE_MATCH_1}" line)
      string(REGEX REPLACE "[ -]" "_" line "${line}")
      string(REPLACE "|" ";" columns "${line}")
    elseif(NOT line MATCHES "^(#|$)")
      list(APPEND rows "${line}")
    endif()
  endforeach()
  if(NOT columns)
    message(FATAL_ERROR "${GREET_ARCHITECTURES} has no header naming its columns")
  endif()
  set(${columns_var} "${columns}" PARENT_SCOPE)
  set(${rows_var} "${rows}" PARENT_SCOPE)
endfunction()

# The fields of the row whose COLUMN is VALUE, or nothing.
function(_greet_row column value fields_var)
  _greet_table(columns rows)
  list(LENGTH columns count)
  list(FIND columns ${column} at)
  set(${fields_var} "" PARENT_SCOPE)
  foreach(row IN LISTS rows)
    string(REPLACE "|" ";" fields "${row}")
    list(LENGTH fields length)
    if(NOT length EQUAL count)
      message(FATAL_ERROR "${GREET_ARCHITECTURES}: ${count} columns expected, ${length} in \"${row}\"")
    endif()
    list(GET fields ${at} field)
    if(field STREQUAL value)
      set(${fields_var} "${fields}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

function(greet_architecture_names var)
  _greet_table(columns rows)
  list(TRANSFORM rows REPLACE "\\|.*" "")
  set(${var} ${rows} PARENT_SCOPE)
endfunction()

function(greet_architecture name)
  _greet_row(DEBIAN "${name}" fields)
  if(NOT fields)
    greet_architecture_names(names)
    list(JOIN names ", " names)
    message(FATAL_ERROR "no architecture \"${name}\" in ${GREET_ARCHITECTURES}; it knows ${names}")
  endif()
  _greet_table(columns rows)
  foreach(column field IN ZIP_LISTS columns fields)
    if(field STREQUAL "-")
      set(field "")
    endif()
    set(GREET_ARCH_${column} "${field}" PARENT_SCOPE)
  endforeach()
endfunction()

function(greet_native_architecture var)
  _greet_row(PROCESSOR "${CMAKE_SYSTEM_PROCESSOR}" fields)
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
