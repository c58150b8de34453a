# CPack pre-build script, on the tree a package is made of.

# Directories as Debian has them, whatever the umask of whoever runs cpack
# (CMake creates them through that umask; files get their modes set).
execute_process(COMMAND find ${CPACK_TEMPORARY_DIRECTORY} -type d -exec chmod 0755 {} +
  COMMAND_ERROR_IS_FATAL ANY)

# The tarball carries the licence and the README at its top, beside the tree
# the Debian package installs.
if(CPACK_GENERATOR STREQUAL "TGZ")
  file(COPY_FILE ${GREET_SOURCE_DIR}/LICENSE ${CPACK_TEMPORARY_DIRECTORY}/LICENSE)
  file(COPY_FILE ${GREET_SOURCE_DIR}/README.md ${CPACK_TEMPORARY_DIRECTORY}/README.md)
endif()
