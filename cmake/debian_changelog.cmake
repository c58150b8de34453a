# greet_debian_changelog(FILE VERSION): reads FILE, the Debian package's own
# changelog (packaging/debian/changelog), and sets in the caller's scope its
# newest entry's revision, GREET_DEBIAN_REVISION, the part after the last
# hyphen of the package's version. An upstream version that is not VERSION,
# greet's (its changelog's newest entry), stops: a release of greet gets a
# Debian entry of its own ("New upstream release.") before it is packaged.
#
# As a script, the same for a file and a version given:
#   cmake -DDEBIAN_CHANGELOG=FILE -DVERSION=1.0.0 -P cmake/debian_changelog.cmake
function(greet_debian_changelog file version)
  file(READ ${file} text)
  if(NOT text MATCHES "^greet \\(([^)]+)-([0-9A-Za-z.+~]+)\\) [a-z-]+; urgency=[a-z]+\n")
    message(FATAL_ERROR "${file} does not begin with an entry \"greet (VERSION-REVISION) "
      "DISTRIBUTION; urgency=...\"")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL version)
    message(FATAL_ERROR "${file}'s newest entry is for greet ${CMAKE_MATCH_1}, not ${version}, the "
      "changelog's: add an entry for ${version}-1 (dch -v ${version}-1 in the unpacked source package)")
  endif()
  set(GREET_DEBIAN_REVISION ${CMAKE_MATCH_2} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  greet_debian_changelog(${DEBIAN_CHANGELOG} ${VERSION})
  message(STATUS "greet ${VERSION}-${GREET_DEBIAN_REVISION}")
endif()
