# CPack pre-build script, on the tree a package is made of.

# The tarball carries the licence and the README at its top, beside the tree
# the packages install.
file(COPY_FILE ${GREET_SOURCE_DIR}/LICENSE ${CPACK_TEMPORARY_DIRECTORY}/LICENSE)
file(COPY_FILE ${GREET_SOURCE_DIR}/README.md ${CPACK_TEMPORARY_DIRECTORY}/README.md)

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
