# What greet is delivered as: the installed tree (the executable; the manual
# page, the copyright file and the changelog, compressed as Debian has them),
# and CPack's Debian packages (greet and greet-dbgsym) and tarball of that
# tree. `cpack -G DEB` and `cpack -G TGZ` in the build folder make them.
#
# A plain build and `cmake --install` need no Debian tool and no particular
# linker: only making the Debian package reads the linker's map and asks
# dpkg where each linked library comes from (packaging/cpack/package_tree.cmake).

# The licences travel with the executable: packaging/debian/copyright, the
# Debian source package's, with the paragraphs of what the link took no code
# from left out (cmake/linked_libraries.cmake), and the licence statement of
# the RPM (license). Where dpkg knows the C library's package, as on Debian,
# the linker's map says what the link took; elsewhere every paragraph of the
# libraries that such a link may take code from is kept.
set(copyright_source ${PROJECT_SOURCE_DIR}/packaging/debian/copyright)
if(GREET_LIBC STREQUAL "glibc")
  set(GREET_LINKED_LIBRARIES glibc libgcc)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libc.a
    OUTPUT_VARIABLE libc OUTPUT_STRIP_TRAILING_WHITESPACE)
else()
  set(GREET_LINKED_LIBRARIES musl libgcc)
  set(libc ${GREET_MUSL_LIB_DIR}/libc.a)
endif()
# Found as cmake/linked_libraries.cmake, run by the build, finds it: on PATH
# alone, not in the system folders the configure would also search.
find_program(DPKG_QUERY dpkg-query NO_CMAKE_SYSTEM_PATH NO_CACHE)
set(traced 1)
if(DPKG_QUERY)
  execute_process(COMMAND ${DPKG_QUERY} --search ${libc} RESULT_VARIABLE traced OUTPUT_QUIET ERROR_QUIET)
endif()
if(traced EQUAL 0)
  add_custom_command(OUTPUT copyright license built-using static-built-using
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${copyright_source} -DMAP=${PROJECT_BINARY_DIR}/greet.map
      -DCOPYRIGHT=copyright -DLICENSE=license -DBUILT_USING=built-using
      -DSTATIC_BUILT_USING=static-built-using -P ${PROJECT_SOURCE_DIR}/cmake/linked_libraries.cmake
    DEPENDS greet ${PROJECT_SOURCE_DIR}/cmake/linked_libraries.cmake ${copyright_source}
    VERBATIM)
else()
  add_custom_command(OUTPUT copyright license
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${copyright_source} "-DLIBRARIES=${GREET_LINKED_LIBRARIES}"
      -DCOPYRIGHT=copyright -DLICENSE=license -P ${PROJECT_SOURCE_DIR}/cmake/linked_libraries.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/linked_libraries.cmake ${copyright_source}
    VERBATIM)
endif()
# For the Debian package, which names exactly what the link put into greet.
target_link_options(greet PRIVATE -Wl,-Map=${PROJECT_BINARY_DIR}/greet.map)

# The changelog's newest entry is the release: its version is the project's,
# one fact written twice, and its date is the manual page's; every entry goes
# into the RPM's %changelog (cmake/rpm.cmake).
include(cmake/changelog.cmake)
greet_changelog(${PROJECT_SOURCE_DIR}/changelog ${PROJECT_BINARY_DIR}/rpm-changelog)
if(NOT GREET_CHANGELOG_VERSION STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "Two versions: ${PROJECT_VERSION} in CMakeLists.txt's project(), "
    "${GREET_CHANGELOG_VERSION} in the changelog's newest entry: a release changes both.")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS changelog)
# The Debian source package's own changelog, kept in packaging/debian/, has
# its own revisions of the same upstream version.
include(cmake/debian_changelog.cmake)
greet_debian_changelog(${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${GREET_CHANGELOG_VERSION})
# Kept for what names the Debian packages after the configure: the checks and
# release/image.cmake read it off the build folder.
set(GREET_DEBIAN_REVISION ${GREET_DEBIAN_REVISION} CACHE INTERNAL
  "The Debian packages' revision, packaging/debian/changelog's newest")
# A version with a revision is no native package's: the Debian package
# carries its changelog as changelog.Debian.gz, as dh installs it. While it
# has one entry the package's first upload closes no bug, and lintian warns
# of that: the override is debian/rules' for the source package's.
set(GREET_DEBIAN_FIRST_UPLOAD OFF)
if(GREET_DEBIAN_ENTRIES EQUAL 1)
  set(GREET_DEBIAN_FIRST_UPLOAD ON)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS packaging/debian/changelog)
configure_file(greet.1.in greet.1 @ONLY)

# gzip -n: no name or time in the header, so the bytes depend on the text alone.
foreach(page IN ITEMS ${PROJECT_BINARY_DIR}/greet.1 ${PROJECT_SOURCE_DIR}/changelog)
  get_filename_component(name ${page} NAME)
  add_custom_command(OUTPUT ${name}.gz
    COMMAND sh -c "gzip -9n < '${page}' > '${name}.gz'"
    DEPENDS ${page} VERBATIM)
endforeach()
set(debian_changelog ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
add_custom_command(OUTPUT changelog.Debian.gz
  COMMAND sh -c "gzip -9n < '${debian_changelog}' > changelog.Debian.gz"
  DEPENDS ${debian_changelog} VERBATIM)
add_custom_target(greet_docs ALL DEPENDS copyright license greet.1.gz changelog.gz changelog.Debian.gz)

# The compilers' identification notes serve no one; Debian's packages drop
# them too. Nor does MIPS's .pdr, the assembler's procedure descriptors for
# debuggers that predate DWARF's frame information, which strip keeps: 1.5 KB
# of every MIPS greet. Taken off here, it is gone from every form that ships.
# Stripping is left to `cmake --install --strip` and CPack, which puts the
# symbols into greet-dbgsym.
add_custom_command(TARGET greet POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment --remove-section=.pdr $<TARGET_FILE:greet>
  VERBATIM)

install(TARGETS greet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/greet.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/greet)

# Only the Debian package carries the lintian override (packaging/cpack/package_tree.cmake).
# Debian 12's and 13's lintian take a static-pie executable, which has no
# interpreter and needs no library, for a shared library that lacks its
# prerequisites; Debian 14's knows it for a static executable.
set(GREET_STATIC_PIE_OVERRIDE)
if(GREET_STATIC_PIE)
  set(GREET_STATIC_PIE_OVERRIDE "greet: shared-library-lacks-prerequisites [usr/bin/greet]")
endif()
configure_file(packaging/lintian-overrides.in lintian-overrides @ONLY)

# Debian's name for the architecture greet is built for.
set(GREET_DEB_ARCH ${GREET_ARCH_DEBIAN})

set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME greet)
# Who publishes greet: packaging/publisher.
include(cmake/publisher.cmake)
greet_publisher(${PROJECT_SOURCE_DIR}/packaging/publisher)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS packaging/publisher)
set(CPACK_PACKAGE_VENDOR "${GREET_PUBLISHER_NAME}")
set(CPACK_PACKAGE_CONTACT "${GREET_PUBLISHER}")
if(GREET_PUBLISHER_HOME_PAGE)
  set(CPACK_PACKAGE_HOMEPAGE_URL "${GREET_PUBLISHER_HOME_PAGE}")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The description, one text for every package: CPack's, the Debian source
# package's control file and the RPM build recipe's (release/source_packages.cmake).
file(READ ${PROJECT_SOURCE_DIR}/packaging/description CPACK_PACKAGE_DESCRIPTION)
string(STRIP "${CPACK_PACKAGE_DESCRIPTION}" CPACK_PACKAGE_DESCRIPTION)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS packaging/description)
set(CPACK_PACKAGE_FILE_NAME greet-${PROJECT_VERSION}-${GREET_DEB_ARCH})
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The tarball is stripped by CPack as it installs; the Debian generator strips
# the executable itself, keeping the symbols for greet-dbgsym
# (packaging/cpack/options.cmake.in).
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_options.cmake)
configure_file(packaging/cpack/options.cmake.in cpack_options.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/cpack/package_tree.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/cpack/deb_built_using.cmake
  ${PROJECT_SOURCE_DIR}/packaging/cpack/tarball.cmake)

# CPack's packages are the source package's: greet VERSION-REVISION, named
# greet_VERSION-REVISION_ARCH.deb as sbuild names its own.
set(CPACK_DEBIAN_PACKAGE_RELEASE ${GREET_DEBIAN_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${GREET_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Static: the package depends on nothing.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
# greet-dbgsym, with the symbols under /usr/lib/debug/.build-id, where
# debuggers look them up by the executable's build ID.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)

include(cmake/rpm.cmake)
include(CPack)
