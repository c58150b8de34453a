# What greet is delivered as: the installed tree (the executable, stripped;
# the manual page, the copyright file and the changelog, compressed as Debian
# has them; the lintian override), and CPack's Debian package and tarball of
# that tree. `cpack -G DEB` and `cpack -G TGZ` in the build folder make them.

# Which libraries the link put into greet, read off the linker's map.
target_link_options(greet PRIVATE -Wl,-Map=${PROJECT_BINARY_DIR}/greet.map)
set(paragraphs ${PROJECT_SOURCE_DIR}/packaging/copyright)
add_custom_command(OUTPUT copyright built-using
  COMMAND ${CMAKE_COMMAND} -DMAP=${PROJECT_BINARY_DIR}/greet.map -DPARAGRAPHS=${paragraphs}
    -DCOPYRIGHT=copyright -DBUILT_USING=built-using
    -P ${PROJECT_SOURCE_DIR}/cmake/linked_libraries.cmake
  DEPENDS greet ${PROJECT_SOURCE_DIR}/cmake/linked_libraries.cmake
    ${paragraphs}/greet ${paragraphs}/musl ${paragraphs}/glibc ${paragraphs}/libgcc
    ${paragraphs}/expat
  COMMENT "Reading off which libraries are linked into greet")

# gzip -n: no name or time in the header, so the bytes depend on the text alone.
configure_file(greet.1.in greet.1 @ONLY)
foreach(page IN ITEMS ${PROJECT_BINARY_DIR}/greet.1 ${PROJECT_SOURCE_DIR}/changelog)
  get_filename_component(name ${page} NAME)
  add_custom_command(OUTPUT ${name}.gz
    COMMAND sh -c "gzip -9n < '${page}' > '${name}.gz'"
    DEPENDS ${page} VERBATIM)
endforeach()
add_custom_target(greet_docs ALL DEPENDS copyright built-using greet.1.gz changelog.gz)

install(TARGETS greet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Stripped of symbols and of the compilers' .comment notes: the build folder
# keeps the full executable, for the debugger and the delivery checks.
install(CODE "execute_process(COMMAND ${CMAKE_OBJCOPY} --strip-all --remove-section=.comment
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/greet\" COMMAND_ERROR_IS_FATAL ANY)")
install(FILES ${PROJECT_BINARY_DIR}/greet.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/greet)
# lintian takes a static-pie executable, which has no interpreter and needs
# no library, for a shared library that lacks its prerequisites.
if(GREET_STATIC_PIE)
  set(GREET_STATIC_TAG shared-library-lacks-prerequisites)
else()
  set(GREET_STATIC_TAG statically-linked-binary)
endif()
configure_file(packaging/lintian-overrides.in lintian-overrides @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME greet)

# Debian's name for the architecture greet is built for.
set(GREET_DEB_ARCH ${GREET_ARCH_DEBIAN})

set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME greet)
set(CPACK_PACKAGE_VENDOR "The greet developers")
set(CPACK_PACKAGE_CONTACT "The greet developers <greet@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION [[
greet writes the line "Hello world 123" and a line feed to standard output,
in a single write, and exits. It has no options and ignores its arguments,
its environment and its standard input.

It completes interrupted and partial writes, waits on a full non-blocking
output, ends by SIGPIPE when its reader has gone (even when started with
SIGPIPE ignored or blocked), and reports any other failure to write on
standard error with exit status 1. It is one static executable that needs
no shared library.]])
set(CPACK_PACKAGE_FILE_NAME greet-${PROJECT_VERSION}-${GREET_DEB_ARCH})
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_options.cmake)
configure_file(cmake/cpack_options.cmake.in cpack_options.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_tree.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_built_using.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${GREET_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Static: the package depends on nothing.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)

include(CPack)
