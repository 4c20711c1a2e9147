// Linked into the test programs of a build that links every program
// plainly static (cmake/cross.cmake): GoogleTest can stream its results to
// a host named by --gtest_stream_result_to, which looks the name up with
// getaddrinfo, and the C library's getaddrinfo in a static program needs
// the shared NSS modules of the very C library it was built with (the
// linker warns of it at every test program). The tests never stream, so
// the lookup is refused here instead: a static test program holds no name
// service, and GoogleTest reports the failed lookup should one be asked.
#include <netdb.h>

extern "C" int getaddrinfo(const char* /*node*/, const char* /*service*/, const addrinfo* /*hints*/,
                           addrinfo** result) noexcept {
  *result = nullptr;
  return EAI_FAIL;
}

// In the same object of the C library as getaddrinfo, so given here too.
extern "C" void freeaddrinfo(addrinfo* /*list*/) noexcept {}
