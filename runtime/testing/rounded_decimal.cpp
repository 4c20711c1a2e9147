// The reference reading of a decimal text for the native form, kept out of
// the runtime library so that the programs do not link strtold.
#include <cstdlib>

#include "runtime/testing/rounded_decimal.h"

namespace rt {

#if KV9_HAVE_NATIVE_EXTENDED
template <>
NativeExtended roundedDecimal<NativeExtended>(const char* text) {
  return std::strtold(text, nullptr);
}
#endif

}  // namespace rt
