# cpack -G DEB and cpack -G TGZ, run in the build folder, package the
# installed tree: bin/greet and its manual page.
set(CPACK_PACKAGE_NAME greet)
set(CPACK_PACKAGE_VENDOR "The greet developers")
set(CPACK_PACKAGE_CONTACT "The greet developers <greet@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "greet writes the line \"Hello world 123\" to standard output in a single write and exits. \
It ignores its arguments, environment and standard input, completes interrupted and partial \
writes, waits on a full non-blocking output, ends by SIGPIPE on a broken pipe and reports any \
other write failure with exit status 1. It is one static executable.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY greet)
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Static: the package depends on nothing.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)

include(CPack)
