# What greet is delivered as: the installed tree (the executable; the manual
# page, the copyright file and the changelog, compressed as Debian has them)
# and CPack's tarball of that tree, `cpack -G TGZ` in the build folder. The
# Debian packages and the RPM are their source packages' builds
# (release/binary_packages.cmake).
#
# A plain build and `cmake --install` need no Debian tool and no particular
# linker: only where dpkg knows the C library's package is the linker's map
# traced to the packages the linked libraries come from.

# The licences travel with the executable: packaging/debian/copyright, the
# Debian source package's, with the paragraphs of what the link took no code
# from left out (cmake/linked_libraries.cmake), and the licence statement
# (license), which the image and greet.spec's License say. Where dpkg knows
# the C library's package, as on Debian, the linker's map says what the link
# took; elsewhere every paragraph of the libraries that such a link may take
# code from is kept.
set(copyright_source ${PROJECT_SOURCE_DIR}/packaging/debian/copyright)
if(GREET_LIBC STREQUAL "glibc")
  set(GREET_LINKED_LIBRARIES glibc libgcc)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libc.a
    OUTPUT_VARIABLE libc OUTPUT_STRIP_TRAILING_WHITESPACE)
  # The compiler names it through its own folder (lib/gcc/TRIPLET/12/../../..),
  # and dpkg knows each file by one path alone.
  file(REAL_PATH ${libc} libc)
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
# one fact written twice, and its date is the manual page's.
include(cmake/changelog.cmake)
greet_changelog(${PROJECT_SOURCE_DIR}/changelog)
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
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS packaging/debian/changelog)
configure_file(greet.1.in greet.1 @ONLY)

# gzip -n: no name or time in the header, so the bytes depend on the text alone.
foreach(page IN ITEMS ${PROJECT_BINARY_DIR}/greet.1 ${PROJECT_SOURCE_DIR}/changelog)
  get_filename_component(name ${page} NAME)
  add_custom_command(OUTPUT ${name}.gz
    COMMAND sh -c "gzip -9n < '${page}' > '${name}.gz'"
    DEPENDS ${page} VERBATIM)
endforeach()
add_custom_target(greet_docs ALL DEPENDS copyright license greet.1.gz changelog.gz)

# The compilers' identification notes serve no one; Debian's packages drop
# them too. Nor does MIPS's .pdr, the assembler's procedure descriptors for
# debuggers that predate DWARF's frame information, which strip keeps: 1.5 KB
# of every MIPS greet. Taken off here, it is gone from every form that ships.
# Stripping is left to `cmake --install --strip`, CPack's tarball and the
# packages' own tools, which put the symbols into greet-dbgsym and
# greet-debuginfo.
add_custom_command(TARGET greet POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment --remove-section=.pdr $<TARGET_FILE:greet>
  VERBATIM)

install(TARGETS greet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/greet.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/greet)

# The Debian package's lintian override, which debian/rules installs.
# Debian 12's and 13's lintian take a static-pie executable, which has no
# interpreter and needs no library, for a shared library that lacks its
# prerequisites; Debian 14's knows it for a static executable.
set(GREET_STATIC_PIE_OVERRIDE)
if(GREET_STATIC_PIE)
  set(GREET_STATIC_PIE_OVERRIDE "greet: shared-library-lacks-prerequisites [usr/bin/greet]")
endif()
configure_file(packaging/lintian-overrides.in lintian-overrides @ONLY)

# The tarball, `cpack -G TGZ`: the installed tree, stripped, under /usr,
# with LICENSE and README.md at its top (packaging/cpack/).
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME greet)
set(CPACK_PACKAGE_FILE_NAME greet-${PROJECT_VERSION}-${GREET_ARCH_DEBIAN})
set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_options.cmake)
configure_file(packaging/cpack/options.cmake.in cpack_options.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/cpack/package_tree.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/cpack/tarball.cmake)
include(CPack)
