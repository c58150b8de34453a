# CPack post-build script: the tarball packed again, every entry owned by
# root (0:0), sorted and dated SOURCE_DATE_EPOCH. CPack's archive generator
# writes each file's owner as this disk has it: a tarball made by a user who
# is not root would differ from root's, and root unpacking it as the README
# says would install greet owned by that user's number.
foreach(tarball IN LISTS CPACK_PACKAGE_FILES)
  if(NOT tarball MATCHES "\\.tar\\.gz$")
    continue()
  endif()
  # The tarball's one top folder is the tree CPack packed.
  cmake_path(GET CPACK_TEMPORARY_DIRECTORY PARENT_PATH parent)
  cmake_path(GET CPACK_TEMPORARY_DIRECTORY FILENAME top)
  execute_process(COMMAND tar -C ${parent} --create --file=- --format=gnu --sort=name
      --owner=0 --group=0 --numeric-owner --mtime=@$ENV{SOURCE_DATE_EPOCH} ${top}
    COMMAND gzip -9n
    OUTPUT_FILE ${tarball}.new COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME ${tarball}.new ${tarball})
endforeach()
