# The tables of cmake/ for CMake, read by the names their header line gives
# the columns, "# debian | title | ...": upper case, with "_" for blanks and
# hyphens (GREET_ARCH_CROSS_PREFIX is "cross prefix"). cmake/architecture.cmake
# and cmake/debian_release.cmake read their tables through it.
#
# greet_table(FILE COLUMNS_VAR ROWS_VAR): the column names and the rows, each
# a "|"-separated string. It stops in one line on a table with no header and
# on a row whose fields are not as many as the header's names.
# greet_table_row(FILE COLUMN VALUE FIELDS_VAR): the fields of the first row
# whose COLUMN is VALUE, as a list, or nothing; a COLUMN the header lacks stops.
# greet_table_column(FILE COLUMN VAR): COLUMN's field of every row.
# greet_table_fields(FILE COLUMN VALUE PREFIX): one variable per column of the
# first row whose COLUMN is VALUE, in the caller's scope, named PREFIX and the
# column's name; a "-" comes back empty. No such row stops.
function(greet_table file columns_var rows_var)
  # A build folder configured from a table is configured again when it changes.
  if(CMAKE_PROJECT_NAME)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  endif()
  file(STRINGS ${file} lines)
  set(columns)
  set(rows)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(REGEX REPLACE "[ \t]*\\|[ \t]*" "|" line "${line}")
    string(STRIP "${line}" line)
    if(NOT columns AND line MATCHES "^# *(debian\\|.*)$")
      string(TOUPPER "${CMAKE_MATCH_1}" line)
      string(REGEX REPLACE "[ _-]+" "_" line "${line}")
      string(REPLACE "|" ";" columns "${line}")
      list(LENGTH columns count)
    elseif(NOT line MATCHES "^(#|$)")
      if(NOT columns)
        message(FATAL_ERROR "${file}:${number}: a row before the header that names the columns")
      endif()
      string(REPLACE "|" ";" fields "${line}")
      list(LENGTH fields length)
      if(NOT length EQUAL count)
        message(FATAL_ERROR "${file}:${number}: ${length} fields, but the header names ${count} columns")
      endif()
      list(APPEND rows "${line}")
    endif()
  endforeach()
  if(NOT columns)
    message(FATAL_ERROR "${file}: no header line names the columns")
  endif()
  set(${columns_var} "${columns}" PARENT_SCOPE)
  set(${rows_var} "${rows}" PARENT_SCOPE)
endfunction()

function(_greet_table_at file column columns at_var)
  list(FIND columns ${column} at)
  if(at LESS 0)
    message(FATAL_ERROR "${file}: no column \"${column}\" in the header")
  endif()
  set(${at_var} ${at} PARENT_SCOPE)
endfunction()

function(greet_table_row file column value fields_var)
  greet_table(${file} columns rows)
  _greet_table_at(${file} ${column} "${columns}" at)
  set(${fields_var} "" PARENT_SCOPE)
  foreach(row IN LISTS rows)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields ${at} field)
    if(field STREQUAL value)
      set(${fields_var} "${fields}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

function(greet_table_column file column var)
  greet_table(${file} columns rows)
  _greet_table_at(${file} ${column} "${columns}" at)
  set(values)
  foreach(row IN LISTS rows)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields ${at} field)
    list(APPEND values "${field}")
  endforeach()
  set(${var} "${values}" PARENT_SCOPE)
endfunction()

function(greet_table_fields file column value prefix)
  greet_table_row(${file} ${column} "${value}" fields)
  if(NOT fields)
    message(FATAL_ERROR "${file}: no row whose ${column} is \"${value}\"")
  endif()
  greet_table(${file} columns rows)
  foreach(column field IN ZIP_LISTS columns fields)
    if(field STREQUAL "-")
      set(field "")
    endif()
    set(${prefix}${column} "${field}" PARENT_SCOPE)
  endforeach()
endfunction()
