# CPack post-build script. CPack's Debian generator knows no Built-Using
# field, so greet's package is unpacked, given the field (the static
# libraries linked into greet, as packaging/cpack/package_tree.cmake read them off the
# linker's map) and packed again with dpkg-deb. greet-dbgsym is mended the
# same way into what Debian makes of debug symbols: its md5sums name the
# files in the package (CPack's name the build folder's), the symbol files
# are data, not executables, and its documentation is greet's. Both are owned
# by root and have every time SOURCE_DATE_EPOCH.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.d?deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  if(deb MATCHES "-dbgsym_[^/]*$")
    execute_process(COMMAND find usr/lib/debug -type f -exec chmod 0644 {} +
      COMMAND sh -c "find usr -type f | LC_ALL=C sort | xargs md5sum > DEBIAN/md5sums"
      WORKING_DIRECTORY ${tree} COMMAND_ERROR_IS_FATAL ANY)
    file(MAKE_DIRECTORY ${tree}/usr/share/doc)
    file(CREATE_LINK greet ${tree}/usr/share/doc/greet-dbgsym SYMBOLIC)
  else()
    file(STRINGS ${GREET_BINARY_DIR}/built-using built_using)
    file(READ ${tree}/DEBIAN/control control)
    string(REPLACE "\nDescription:" "\nBuilt-Using: ${built_using}\nDescription:" control "${control}")
    file(WRITE ${tree}/DEBIAN/control "${control}")
  endif()
  execute_process(COMMAND find ${tree} -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} +
    COMMAND find ${tree} -type d -exec chmod 0755 {} + COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build ${tree} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
