# CPack pre-build script, on the tree a package is made of.

set(share ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${GREET_DATAROOTDIR})
if(CPACK_GENERATOR STREQUAL "DEB")
  # The Debian package names exactly what the link put into greet: its
  # copyright file and its Static-Built-Using and Built-Using fields
  # (packaging/cpack/deb_built_using.cmake)
  # come from the linker's map, each library traced by dpkg. A library that
  # cannot be traced stops the package.
  execute_process(COMMAND ${CMAKE_COMMAND} -DMAP=${GREET_BINARY_DIR}/greet.map
      -DSOURCE=${GREET_SOURCE_DIR}/packaging/debian/copyright -DCOPYRIGHT=${share}/doc/greet/copyright
      -DBUILT_USING=${GREET_BINARY_DIR}/built-using
      -DSTATIC_BUILT_USING=${GREET_BINARY_DIR}/static-built-using
      -P ${GREET_SOURCE_DIR}/cmake/linked_libraries.cmake
    COMMAND_ERROR_IS_FATAL ANY)
  # The lintian override and the Debian changelog are for the Debian package
  # alone (cmake/packaging.cmake).
  file(MAKE_DIRECTORY ${share}/lintian/overrides)
  file(COPY_FILE ${GREET_BINARY_DIR}/lintian-overrides ${share}/lintian/overrides/greet)
  if(GREET_DEBIAN_FIRST_UPLOAD)
    file(APPEND ${share}/lintian/overrides/greet
      "greet: initial-upload-closes-no-bugs [usr/share/doc/greet/changelog.Debian.gz:1]\n")
  endif()
  file(COPY_FILE ${GREET_BINARY_DIR}/changelog.Debian.gz ${share}/doc/greet/changelog.Debian.gz)
endif()

# The tarball carries the licence and the README at its top, beside the tree
# the Debian package installs.
if(CPACK_GENERATOR STREQUAL "TGZ")
  file(COPY_FILE ${GREET_SOURCE_DIR}/LICENSE ${CPACK_TEMPORARY_DIRECTORY}/LICENSE)
  file(COPY_FILE ${GREET_SOURCE_DIR}/README.md ${CPACK_TEMPORARY_DIRECTORY}/README.md)
endif()

# RPM-based systems keep licences apart from the documentation, which may be
# left uninstalled (cmake/rpm.cmake marks them %license): greet's LICENSE and
# the copyright file. The changelog is documentation as Fedora keeps it,
# uncompressed: the RPM holds the files packaging/greet.spec's does.
if(CPACK_GENERATOR STREQUAL "RPM")
  file(MAKE_DIRECTORY ${share}/licenses/greet)
  file(RENAME ${share}/doc/greet/copyright ${share}/licenses/greet/copyright)
  file(COPY_FILE ${GREET_SOURCE_DIR}/LICENSE ${share}/licenses/greet/LICENSE)
  file(REMOVE ${share}/doc/greet/changelog.gz)
  file(COPY_FILE ${GREET_SOURCE_DIR}/changelog ${share}/doc/greet/changelog)
endif()

# greet's modes, whatever the umask of whoever runs cpack and the modes of
# the checkout the files were copied from (a clone under umask 077, an
# archive unpacked with its own modes, a read-only tree): 0644, 0755 for the
# executable and the folders.
file(CHMOD_RECURSE ${CPACK_TEMPORARY_DIRECTORY}
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
file(CHMOD ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${GREET_BINDIR}/greet
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

# rpmbuild only clamps times later than SOURCE_DATE_EPOCH, so a file built
# before the commit would keep its own: every time is set to it instead.
if(CPACK_GENERATOR STREQUAL "RPM")
  execute_process(COMMAND find ${CPACK_TEMPORARY_DIRECTORY} -exec touch --no-dereference
      --date=@$ENV{SOURCE_DATE_EPOCH} {} +
    COMMAND_ERROR_IS_FATAL ANY)
endif()
