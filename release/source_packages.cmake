# The source packages of a release, made from its source archive:
#
#   cmake -DARCHIVE=dist/greet-1.0.0.tar.gz -DOUTPUT=dist -P release/source_packages.cmake
#
#   greet_VERSION.orig.tar.gz        the source archive itself, byte for byte
#   greet_VERSION-REVISION.debian.tar.xz  debian/: packaging/debian/ with its files filled in
#   greet_VERSION-REVISION.dsc            Debian's source package over those two, REVISION
#                                         from packaging/debian/changelog
#   greet-VERSION-1.src.rpm          the source RPM: the archive's packaging/greet.spec, and the archive
#
# Debian's files live in packaging/debian/ and become debian/ only here, so
# that the source archive, which is the orig tarball, holds no debian/ of its
# own for a distribution's packaging to collide with. What the tree already
# says is taken from it, not written twice: the architectures from the
# table's debian column, the description from packaging/description, the
# summary from CMakeLists.txt's project(). debian/changelog is
# packaging/debian/changelog as it is, the Debian package's own history,
# whose newest entry must be for the changelog's version. The RPM recipe is
# packaging/greet.spec as the archive holds it, for rpmbuild -ta too; its
# Version and ExclusiveArch must be the changelog's and the table's rpm
# column. Every time is SOURCE_DATE_EPOCH when the caller sets it, else the
# changelog's newest entry's.
cmake_minimum_required(VERSION 3.25)
foreach(variable IN ITEMS ARCHIVE OUTPUT)
  if(NOT ${variable})
    message(FATAL_ERROR "source_packages.cmake: -D${variable}= is needed")
  endif()
endforeach()
file(REAL_PATH ${ARCHIVE} ARCHIVE)
cmake_path(ABSOLUTE_PATH OUTPUT NORMALIZE)
foreach(program IN ITEMS dpkg-source rpmbuild tar)
  find_program(found ${program} NO_CACHE)
  if(NOT found)
    message(FATAL_ERROR "source_packages.cmake: no ${program} on PATH")
  endif()
  unset(found)
endforeach()

execute_process(COMMAND mktemp -d OUTPUT_VARIABLE scratch OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND tar -xzf ${ARCHIVE} -C ${scratch} COMMAND_ERROR_IS_FATAL ANY)
file(GLOB tree LIST_DIRECTORIES true ${scratch}/greet-*)
if(NOT IS_DIRECTORY "${tree}")
  message(FATAL_ERROR "${ARCHIVE} has no one top folder greet-VERSION")
endif()

include(${tree}/cmake/changelog.cmake)
greet_changelog(${tree}/changelog)
set(version ${GREET_CHANGELOG_VERSION})
if(NOT "${tree}" STREQUAL "${scratch}/greet-${version}")
  message(FATAL_ERROR "${ARCHIVE} unpacks to ${tree}, not greet-${version}, the changelog's version")
endif()
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} ${GREET_CHANGELOG_EPOCH})
endif()
file(READ ${tree}/CMakeLists.txt text)
if(NOT text MATCHES "DESCRIPTION \"([^\"]+)\"")
  message(FATAL_ERROR "CMakeLists.txt's project() has no DESCRIPTION")
endif()
set(summary "${CMAKE_MATCH_1}")
file(READ ${tree}/packaging/description description)
string(STRIP "${description}" description)

include(${tree}/cmake/architecture.cmake)
greet_architecture_names(names)
set(debian_arches)
set(rpm_arches)
foreach(arch IN LISTS names)
  greet_architecture(${arch})
  list(APPEND debian_arches ${GREET_ARCH_DEBIAN})
  list(APPEND rpm_arches ${GREET_ARCH_RPM})
endforeach()
list(JOIN debian_arches " " debian_arches)
# Each RPM architecture once, however many rows build for it.
list(REMOVE_DUPLICATES rpm_arches)
list(JOIN rpm_arches " " rpm_arches)

# debian/: control's description as Debian writes one, a space before every
# line and " ." for an empty one.
set(debian ${tree}/debian)
file(COPY ${tree}/packaging/debian/ DESTINATION ${debian})
# debian/changelog is packaging/debian/changelog, the Debian package's own
# revisions of greet's versions; its newest names the files.
include(${tree}/cmake/debian_changelog.cmake)
greet_debian_changelog(${debian}/changelog ${version})
set(debian_version ${version}-${GREET_DEBIAN_REVISION})
string(REPLACE "\n\n" "\n.\n" deb_description "${description}")
string(REPLACE "\n" "\n " deb_description " ${deb_description}")
# The publisher (packaging/publisher): the Maintainer, and the Homepage and
# Vcs fields where it names a home page and a repository.
include(${tree}/cmake/publisher.cmake)
greet_publisher(${tree}/packaging/publisher)
set(MAINTAINER "${GREET_PUBLISHER}")
set(SOURCE_FIELDS)
if(GREET_PUBLISHER_HOME_PAGE)
  string(APPEND SOURCE_FIELDS "\nHomepage: ${GREET_PUBLISHER_HOME_PAGE}")
endif()
if(GREET_PUBLISHER_VCS)
  string(APPEND SOURCE_FIELDS "\nVcs-Browser: ${GREET_PUBLISHER_VCS}\nVcs-Git: ${GREET_PUBLISHER_VCS}")
  # DEP-12's upstream metadata: the repository, and the publisher as its
  # contact, as debian/copyright's Upstream-Contact names them.
  file(MAKE_DIRECTORY ${debian}/upstream)
  file(WRITE ${debian}/upstream/metadata "Contact: ${GREET_PUBLISHER}\n"
    "Repository: ${GREET_PUBLISHER_VCS}\nRepository-Browse: ${GREET_PUBLISHER_VCS}\n")
endif()
# debian/watch, where uscan finds the releases: the folder of the source
# archive's URL, the file's name with VERSION as the version. A name that
# holds no VERSION, or a host kept for examples (example.org, .test,
# .invalid), has no releases to find.
if(GREET_PUBLISHER_SOURCE MATCHES "^(https?://([^/]+)/(.*/)?)([^/]*VERSION[^/]*)$")
  set(folder "${CMAKE_MATCH_1}")
  set(host "${CMAKE_MATCH_2}")
  set(name "${CMAKE_MATCH_4}")
endif()
if(folder AND NOT host MATCHES "(^|\\.)(example\\.(org|com|net)|example|test|invalid|localhost)$")
  string(REGEX REPLACE "([][.*+?^$(){}|\\])" "\\\\\\1" pattern "${name}")
  string(REPLACE "VERSION" "(\\d[\\d.]*)" pattern "${pattern}")
  file(WRITE ${debian}/watch "version=4\n${folder} ${pattern}\n")
endif()
# debian/source/lintian-overrides: the override of what the publisher names
# goes, with the comment above it, which says why it is there.
set(provided)
if(GREET_PUBLISHER_HOME_PAGE)
  list(APPEND provided no-homepage-field)
endif()
if(GREET_PUBLISHER_VCS)
  list(APPEND provided upstream-metadata-file-is-missing)
endif()
if(EXISTS ${debian}/watch)
  list(APPEND provided debian-watch-file-is-missing)
endif()
file(READ ${debian}/source/lintian-overrides overrides)
foreach(tag IN LISTS provided)
  string(REGEX REPLACE "(#[^\n]*\n)*greet source: ${tag}\n" "" overrides "${overrides}")
endforeach()
file(WRITE ${debian}/source/lintian-overrides "${overrides}")
set(ARCHITECTURES "${debian_arches}")
set(SUMMARY "${summary}")
set(DESCRIPTION "${deb_description}")
configure_file(${debian}/control.in ${debian}/control @ONLY)
file(REMOVE ${debian}/control.in)
file(COPY_FILE ${ARCHIVE} ${scratch}/greet_${version}.orig.tar.gz)
# Every file dated and moded alike, whatever the umask and the clock, so that
# dpkg-source's tarball is the same from any machine.
execute_process(COMMAND find ${debian} -type d -exec chmod 0755 {} +
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND find ${debian} -type f -exec chmod 0644 {} +
  COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD ${debian}/rules PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
execute_process(COMMAND find ${debian} -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} +
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND dpkg-source --build greet-${version} WORKING_DIRECTORY ${scratch}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

# The source RPM: the archive's own packaging/greet.spec, which must say
# what the tree says, and the archive, each 0644 and dated alike. rpmbuild
# writes its folders into the header's copy of the recipe (%prep's cd, the
# archive's path): it runs in a mount namespace of its own, where the scratch
# folder is /tmp, so that they are /tmp/rpmbuild/... from any folder, and
# with no HOME of the caller's, so that no ~/.rpmmacros reaches it. root
# needs no user namespace for it, which a container may refuse.
set(recipe ${tree}/packaging/greet.spec)
file(READ ${recipe} text)
if(NOT text MATCHES "\nVersion: *([^\n]+)\n" OR NOT CMAKE_MATCH_1 STREQUAL version)
  message(FATAL_ERROR "packaging/greet.spec's Version is not ${version}, the changelog's")
endif()
if(NOT text MATCHES "\nExclusiveArch: *([^\n]+)\n" OR NOT CMAKE_MATCH_1 STREQUAL rpm_arches)
  message(FATAL_ERROR "packaging/greet.spec's ExclusiveArch is not ${rpm_arches}, "
    "the rpm column of cmake/architectures.txt")
endif()
string(REPLACE "VERSION" "%{version}" source "${GREET_PUBLISHER_SOURCE}")
if(NOT text MATCHES "\nSource0: *([^\n]+)\n" OR NOT CMAKE_MATCH_1 STREQUAL source)
  message(FATAL_ERROR "packaging/greet.spec's Source0 is not ${source}, packaging/publisher's source")
endif()
set(url "")
if(text MATCHES "\nURL: *([^\n]+)\n")
  set(url "${CMAKE_MATCH_1}")
endif()
if(NOT url STREQUAL GREET_PUBLISHER_HOME_PAGE)
  message(FATAL_ERROR "packaging/greet.spec's URL is \"${url}\", not packaging/publisher's home page "
    "\"${GREET_PUBLISHER_HOME_PAGE}\"")
endif()
file(READ ${debian}/copyright copyright)
if(NOT copyright MATCHES "\nUpstream-Contact: ([^\n]+)\n" OR NOT CMAKE_MATCH_1 STREQUAL GREET_PUBLISHER)
  message(FATAL_ERROR "debian/copyright's Upstream-Contact is not ${GREET_PUBLISHER}, packaging/publisher's")
endif()
set(rpm ${scratch}/rpm/rpmbuild)
file(MAKE_DIRECTORY ${rpm}/SOURCES ${rpm}/SPECS)
file(COPY_FILE ${recipe} ${rpm}/SPECS/greet.spec)
file(COPY_FILE ${ARCHIVE} ${rpm}/SOURCES/greet-${version}.tar.gz)
foreach(made IN ITEMS SPECS/greet.spec SOURCES/greet-${version}.tar.gz)
  file(CHMOD ${rpm}/${made} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND touch -d @$ENV{SOURCE_DATE_EPOCH} ${rpm}/${made} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(namespace --mount)
if(NOT uid STREQUAL 0)
  set(namespace --map-root-user --mount)
endif()
execute_process(COMMAND unshare ${namespace}
    sh -c "mount --bind \"$1\" /tmp && shift && cd /tmp && exec \"$@\"" sh ${scratch}/rpm
    env HOME=/tmp TMPDIR=/tmp rpmbuild -bs --nodeps --dbpath /tmp/rpmdb --define "_topdir /tmp/rpmbuild"
    --define "dist %{nil}" --define "_buildhost reproducible"
    --define "use_source_date_epoch_as_buildtime 1" --define "clamp_mtime_to_source_date_epoch 1"
    /tmp/rpmbuild/SPECS/greet.spec
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  list(JOIN namespace " " namespace)
  message(FATAL_ERROR "source_packages.cmake: rpmbuild -bs in a mount namespace of its own "
    "(unshare ${namespace}) failed: ${out}")
endif()
file(COPY_FILE ${rpm}/SRPMS/greet-${version}-1.src.rpm ${scratch}/greet-${version}-1.src.rpm)

file(MAKE_DIRECTORY ${OUTPUT})
foreach(made IN ITEMS greet_${version}.orig.tar.gz greet_${debian_version}.debian.tar.xz
    greet_${debian_version}.dsc greet-${version}-1.src.rpm)
  if(NOT EXISTS ${scratch}/${made})
    message(FATAL_ERROR "source_packages.cmake made no ${made}")
  endif()
  file(COPY_FILE ${scratch}/${made} ${OUTPUT}/${made})
endforeach()
file(REMOVE_RECURSE ${scratch})
message(STATUS "source packages: greet_${debian_version}.dsc and greet-${version}-1.src.rpm in ${OUTPUT}")
