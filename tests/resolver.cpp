// greet_tests is linked statically, to run on a test machine with no C
// library of its own. GoogleTest's one use of the name resolver, streaming
// results to a socket (--gtest_stream_result_to), would need glibc's shared
// NSS modules at run time, and the linker warns of that on every build. The
// link wraps getaddrinfo (tests/CMakeLists.txt), so that glibc's is never
// called: a stream to a named host fails at once, and nothing else changes.
#include <netdb.h>

extern "C" int __wrap_getaddrinfo(const char *, const char *, const addrinfo *, addrinfo **result) {
    *result = nullptr;
    return EAI_FAIL;
}
