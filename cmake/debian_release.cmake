# The Debian releases table, debian-releases.txt, for CMake, read by column
# name through table.cmake.
#
# greet_debian_release(NUMBER): one variable per column of NUMBER's row, in the
# caller's scope: GREET_DEBIAN_CODENAME, GREET_DEBIAN_STATUS, ... A "-" comes
# back empty.
# greet_debian_releases(VAR): every release's number, oldest first.
# greet_debian_release_named(CODENAME VAR): the number of the release CODENAME
# names, or nothing.
include(${CMAKE_CURRENT_LIST_DIR}/table.cmake)
set(GREET_DEBIAN_RELEASES ${CMAKE_CURRENT_LIST_DIR}/debian-releases.txt)

function(greet_debian_releases var)
  greet_table_column(${GREET_DEBIAN_RELEASES} DEBIAN numbers)
  set(${var} ${numbers} PARENT_SCOPE)
endfunction()

macro(greet_debian_release number)
  greet_table_fields(${GREET_DEBIAN_RELEASES} DEBIAN "${number}" GREET_DEBIAN_)
endmacro()

function(greet_debian_release_named codename var)
  greet_table_row(${GREET_DEBIAN_RELEASES} CODENAME "${codename}" fields)
  list(POP_FRONT fields number)
  set(${var} "${number}" PARENT_SCOPE)
endfunction()
