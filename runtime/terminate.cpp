#include <unistd.h>

#include <cstdlib>
#include <string_view>

// The C++ library's last resort when an exception escapes. Its own one
// names the exception's type, which links the whole C++ demangler (some
// 46 KB of code) into each program; the programs catch every run-time
// error, so this one only ends a run that has gone wrong, and says so.
// Linked into the programs as an object, not from the library: the only
// reference to it comes from the C++ library itself, after ours is searched.
//
// What it relies on: libstdc++'s default terminate handler is the function
// __gnu_cxx::__verbose_terminate_handler, an internal name of libstdc++
// that it looks up like any other symbol, so a definition in the program
// takes the place of its own. With another C++ library (libc++ with
// libc++abi, say) nothing calls this function: that library's own handler
// reports an escaping exception in its own words and the demangler stays
// in the programs; the programs behave the same otherwise.
namespace __gnu_cxx {  // NOLINT(cert-dcl58-cpp)
// It replaces the C++ library's own, so it keeps external linkage.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,misc-use-internal-linkage)
void __verbose_terminate_handler() {
  constexpr std::string_view kMessage = "terminate called after an uncaught exception\n";
  (void)!::write(STDERR_FILENO, kMessage.data(), kMessage.size());
  std::abort();
}
}  // namespace __gnu_cxx
