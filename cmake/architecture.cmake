# The architecture table, architectures.txt, for CMake: one row per
# architecture, read by column name through table.cmake. The toolchain
# file, the build, the test machine's runner, the image and the release take
# what differs between architectures from here.
#
# greet_architecture(NAME): one variable per column of NAME's row, in the
# caller's scope, named by the column's header: GREET_ARCH_DEBIAN,
# GREET_ARCH_CROSS_PREFIX, ..., GREET_ARCH_RELEASES. A "-" comes back empty.
# greet_architecture_names(VAR): every row's Debian name, in the table's order.
# greet_native_architecture(VAR): the Debian name of the row whose processor
# is CMAKE_SYSTEM_PROCESSOR, for a build that is not cross-compiled.
include(${CMAKE_CURRENT_LIST_DIR}/table.cmake)
set(GREET_ARCHITECTURES ${CMAKE_CURRENT_LIST_DIR}/architectures.txt)

function(greet_architecture_names var)
  greet_table_column(${GREET_ARCHITECTURES} DEBIAN names)
  set(${var} ${names} PARENT_SCOPE)
endfunction()

macro(greet_architecture name)
  greet_architecture_names(_greet_names)
  list(FIND _greet_names "${name}" _greet_at)
  if(_greet_at LESS 0)
    list(JOIN _greet_names ", " _greet_names)
    message(FATAL_ERROR "no architecture \"${name}\" in ${GREET_ARCHITECTURES}; it knows ${_greet_names}")
  endif()
  greet_table_fields(${GREET_ARCHITECTURES} DEBIAN "${name}" GREET_ARCH_)
endmacro()

function(greet_native_architecture var)
  greet_table_row(${GREET_ARCHITECTURES} PROCESSOR "${CMAKE_SYSTEM_PROCESSOR}" fields)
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
