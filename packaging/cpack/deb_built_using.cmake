# CPack post-build script. CPack's Debian generator knows no
# Static-Built-Using or Built-Using field, so greet's package is unpacked,
# given them (the static libraries linked into greet, as
# packaging/cpack/package_tree.cmake read them off the linker's map) and
# packed again with dpkg-deb. greet-dbgsym is mended the same way into what
# Debian makes of debug symbols: its md5sums name the files in the package
# (CPack's name the build folder's), the symbol files are data, not
# executables, its documentation is greet's, and it names greet as its
# source. Its debug sections are compressed, as dh_strip leaves them, and
# greet's link to the file (its CRC) follows: so greet and greet-dbgsym hold
# the bytes that the Debian source package's build gives. Both are owned by root and have every time SOURCE_DATE_EPOCH, and
# both get the Installed-Size dpkg-gencontrol would give their files (CPack
# counts the executable before it strips it).
set(debs)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(deb MATCHES "\\.d?deb$")
    list(APPEND debs ${deb})
    file(REMOVE_RECURSE ${deb}.tree)
    execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${deb}.tree COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
set(debug_file)
foreach(deb IN LISTS debs)
  if(deb MATCHES "-dbgsym_[^/]*$")
    set(tree ${deb}.tree)
    file(GLOB_RECURSE debug_file ${tree}/usr/lib/debug/*.debug)
    execute_process(COMMAND ${CPACK_OBJCOPY_EXECUTABLE} --compress-debug-sections ${debug_file}
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
foreach(deb IN LISTS debs)
  set(tree ${deb}.tree)
  if(deb MATCHES "-dbgsym_[^/]*$")
    execute_process(COMMAND find usr/lib/debug -type f -exec chmod 0644 {} +
      WORKING_DIRECTORY ${tree} COMMAND_ERROR_IS_FATAL ANY)
    file(MAKE_DIRECTORY ${tree}/usr/share/doc)
    file(CREATE_LINK greet ${tree}/usr/share/doc/greet-dbgsym SYMBOLIC)
    set(fields "Source: greet\n")
  else()
    if(debug_file)
      set(exe ${tree}/usr/${GREET_BINDIR}/greet)
      execute_process(COMMAND ${CPACK_OBJCOPY_EXECUTABLE} --remove-section=.gnu_debuglink ${exe}
        COMMAND_ERROR_IS_FATAL ANY)
      execute_process(COMMAND ${CPACK_OBJCOPY_EXECUTABLE} --add-gnu-debuglink=${debug_file} ${exe}
        COMMAND_ERROR_IS_FATAL ANY)
    endif()
    set(fields)
    foreach(field IN ITEMS Static-Built-Using Built-Using)
      string(TOLOWER ${field} name)
      file(STRINGS ${GREET_BINARY_DIR}/${name} value)
      if(value)
        string(APPEND fields "${field}: ${value}\n")
      endif()
    endforeach()
  endif()
  execute_process(COMMAND sh -c "find usr -type f | LC_ALL=C sort | xargs md5sum > DEBIAN/md5sums"
    WORKING_DIRECTORY ${tree} COMMAND_ERROR_IS_FATAL ANY)
  # dpkg-gencontrol's rule: each file and symbolic link in KiB, rounded up;
  # any other entry, every folder, 1. It walks the package's tree before the
  # control file is written: the top folder and DEBIAN/ count, not its files.
  execute_process(COMMAND find . -path ./DEBIAN/* -prune -o -printf "%y %s\\n"
    WORKING_DIRECTORY ${tree} OUTPUT_VARIABLE entries COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" entries "${entries}")
  set(size 0)
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^[fl] ([0-9]+)$")
      math(EXPR size "${size} + (${CMAKE_MATCH_1} + 1023) / 1024")
    elseif(entry)
      math(EXPR size "${size} + 1")
    endif()
  endforeach()
  file(READ ${tree}/DEBIAN/control control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${size}\n" control "${control}")
  string(REPLACE "\nDescription:" "\n${fields}Description:" control "${control}")
  file(WRITE ${tree}/DEBIAN/control "${control}")
  execute_process(COMMAND find ${tree} -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} +
    COMMAND find ${tree} -type d -exec chmod 0755 {} + COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build ${tree} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
