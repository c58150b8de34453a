# One architecture's binary packages, built from the source packages by the
# distributions' own tools, as anyone who rebuilds those would:
#
#   cmake -DSOURCES=dist -DARCH=arm64 -DOUTPUT=DIR -P release/binary_packages.cmake
#
#   greet_VERSION-REVISION_ARCH.deb,       dpkg-buildpackage -b of greet_VERSION-REVISION.dsc;
#   greet-dbgsym_VERSION-REVISION_ARCH.ddeb  the debug symbols' package, named as its kind is
#   greet-VERSION-1.RPMARCH.rpm            rpmbuild --rebuild of greet-VERSION-1.src.rpm, with
#                                          packaging/rpm-macros for the Fedora macros it uses
#
# ARCH is a Debian name from cmake/architectures.txt. Another architecture
# than this machine's is built across, as a distribution's cross build is:
# dpkg-buildpackage -a ARCH with the cross and nocheck profiles, rpmbuild
# --target RPMARCH --without check, with cross_arch naming the architecture
# for greet.spec's toolchain. On this machine's own, each runs the unit tests.
# Every time is each recipe's changelog's newest entry's, whatever
# SOURCE_DATE_EPOCH the caller sets, so that the same commands on the source
# packages give the same bytes. Both tools build in a scratch folder, whose
# path rpmbuild needs without whitespace.
cmake_minimum_required(VERSION 3.25)
foreach(variable IN ITEMS SOURCES ARCH OUTPUT)
  if(NOT ${variable})
    message(FATAL_ERROR "binary_packages.cmake: -D${variable}= is needed")
  endif()
endforeach()
file(REAL_PATH ${SOURCES} SOURCES)
cmake_path(ABSOLUTE_PATH OUTPUT NORMALIZE)
foreach(program IN ITEMS dpkg-source dpkg-buildpackage dh rpmbuild rpm find-debuginfo)
  find_program(found ${program} NO_CACHE)
  if(NOT found)
    message(FATAL_ERROR "binary_packages.cmake: no ${program} on PATH (tools/setup ${ARCH} installs it)")
  endif()
  unset(found)
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/architecture.cmake)
greet_architecture(${ARCH})
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE native
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

file(GLOB dsc ${SOURCES}/greet_*.dsc)
file(GLOB srpm ${SOURCES}/greet-*.src.rpm)
list(LENGTH dsc dscs)
list(LENGTH srpm srpms)
if(NOT dscs EQUAL 1 OR NOT srpms EQUAL 1)
  message(FATAL_ERROR "binary_packages.cmake: ${SOURCES} holds no one .dsc and one .src.rpm")
endif()
string(REGEX REPLACE ".*/greet_(.*)\\.dsc$" "\\1" debian_version ${dsc})
string(REGEX REPLACE ".*/greet-(.*)\\.src\\.rpm$" "\\1" rpm_version ${srpm})

execute_process(COMMAND mktemp -d OUTPUT_VARIABLE scratch OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
if(scratch MATCHES "[ \t]")
  message(FATAL_ERROR "binary_packages.cmake: rpmbuild cannot build in ${scratch}, whose path holds "
    "whitespace: set TMPDIR to a folder without any")
endif()
unset(ENV{SOURCE_DATE_EPOCH})
# run(NAME LOG COMMAND...): a tool's output goes to LOG, shown when it fails.
function(run name log)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${scratch} RESULT_VARIABLE status
    OUTPUT_FILE ${scratch}/${log} ERROR_FILE ${scratch}/${log})
  if(NOT status EQUAL 0)
    file(READ ${scratch}/${log} out)
    message(FATAL_ERROR "${out}\nbinary_packages.cmake: ${name} failed for ${ARCH} (its output above)")
  endif()
endfunction()

set(debian_options)
set(rpm_options)
if(NOT ARCH STREQUAL "${native}")
  set(debian_options -a ${ARCH} -Pcross,nocheck)
  set(rpm_options --target ${GREET_ARCH_RPM} --define "cross_arch ${ARCH}" --without check)
endif()
run("dpkg-source -x" debian.log dpkg-source --no-copy -x ${dsc} tree)
run("dpkg-buildpackage" debian.log env -C tree dpkg-buildpackage -b -us -uc --no-sign ${debian_options})

# rpm's own macro files, then packaging/rpm-macros: --macros replaces the
# list, and --load would be read before --target's platform macros. The
# list is split at blanks too: the file is read from the scratch folder.
execute_process(COMMAND rpm --dbpath ${scratch}/rpmdb --showrc OUTPUT_VARIABLE showrc COMMAND_ERROR_IS_FATAL ANY)
if(NOT showrc MATCHES "\nMacro path: ([^\n]+)")
  message(FATAL_ERROR "binary_packages.cmake: rpm --showrc names no macro path")
endif()
file(COPY_FILE ${CMAKE_CURRENT_LIST_DIR}/../packaging/rpm-macros ${scratch}/rpm-macros)
set(macros "${CMAKE_MATCH_1}:${scratch}/rpm-macros")
# rpm 4.20 and later open the database to install the source package,
# and would make /var/lib/rpm's files: the scratch folder holds it.
run("rpmbuild --rebuild" rpm.log env HOME=${scratch} rpmbuild --rebuild --nodeps --macros ${macros}
  --dbpath ${scratch}/rpmdb --define "_topdir ${scratch}/rpmbuild" ${rpm_options} ${srpm})

file(MAKE_DIRECTORY ${OUTPUT})
set(deb greet_${debian_version}_${ARCH}.deb)
set(rpm greet-${rpm_version}.${GREET_ARCH_RPM}.rpm)
foreach(made IN ITEMS ${deb} greet-dbgsym_${debian_version}_${ARCH}.deb rpmbuild/RPMS/${GREET_ARCH_RPM}/${rpm})
  if(NOT EXISTS ${scratch}/${made})
    message(FATAL_ERROR "binary_packages.cmake made no ${made} for ${ARCH}")
  endif()
endforeach()
file(COPY_FILE ${scratch}/${deb} ${OUTPUT}/${deb})
file(COPY_FILE ${scratch}/greet-dbgsym_${debian_version}_${ARCH}.deb
  ${OUTPUT}/greet-dbgsym_${debian_version}_${ARCH}.ddeb)
file(COPY_FILE ${scratch}/rpmbuild/RPMS/${GREET_ARCH_RPM}/${rpm} ${OUTPUT}/${rpm})
file(REMOVE_RECURSE ${scratch})
message(STATUS "binary packages: ${deb} and ${rpm} in ${OUTPUT}")
