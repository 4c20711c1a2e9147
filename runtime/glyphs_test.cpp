#include "runtime/glyphs.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "runtime/testing/test_support.h"
#include "runtime/utf8.h"

namespace rt {
namespace {

std::string utf8Of(char32_t point) {
  std::string out;
  utf8::append(out, point);
  return out;
}

std::string_view bytesOf(const glyphs::Utf8Glyph& g) {
  return {g.bytes.data(), g.length};
}

// The C library's own conversion from code page 437, under the names it
// may know it by; closed when done.
class Cp437Converter {
 public:
  Cp437Converter() {
    for (const char* name : {"CP437", "IBM437", "437"}) {
      iconv_t cd = ::iconv_open("UTF-8", name);
      // iconv_open's failure is (iconv_t)-1.
      if (cd != reinterpret_cast<iconv_t>(-1)) {  // NOLINT(performance-no-int-to-ptr)
        cd_ = cd;
        open_ = true;
        return;
      }
    }
  }
  Cp437Converter(const Cp437Converter&) = delete;
  Cp437Converter& operator=(const Cp437Converter&) = delete;
  ~Cp437Converter() {
    if (open_) ::iconv_close(cd_);
  }

  [[nodiscard]] bool available() const { return open_; }

  // One byte in UTF-8; empty when the library refuses it.
  std::string convert(unsigned char byte) {
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* from = in;
    char* to = out;
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    if (::iconv(cd_, &from, &inLeft, &to, &outLeft) == static_cast<std::size_t>(-1)) return {};
    return {out, sizeof out - outLeft};
  }

 private:
  iconv_t cd_{};
  bool open_ = false;
};

TEST(Glyphs, BytesFrom128AreTheCLibrarysCodePage437) {
  Cp437Converter cp437;
  if (!cp437.available()) {
    GTEST_SKIP() << "the C library has no code page 437 conversion here (iconv_open: "
                 << std::strerror(errno) << "), the reference for bytes 128 to 255";
  }
  for (int b = 128; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    EXPECT_EQ(bytesOf(glyphs::kUtf8[byte]), cp437.convert(byte)) << "byte " << b;
  }
}

TEST(Glyphs, BytesBelow128AreTheGraphicGlyphsOrThemselves) {
  // The C library converts these to controls: the screen shows the code
  // page's glyphs instead, written out in the tests' own table.
  for (int b = 0; b < 128; ++b) {
    const auto byte = static_cast<std::size_t>(b);
    auto expected = static_cast<char32_t>(b);
    if (b < 32) expected = test::glyphs::kLow[byte];
    if (b == 127) expected = test::glyphs::kDelete;
    EXPECT_EQ(glyphs::kCodePoints[byte], expected) << "byte " << b;
    EXPECT_EQ(bytesOf(glyphs::kUtf8[byte]), utf8Of(expected)) << "byte " << b;
  }
}

}  // namespace
}  // namespace rt
