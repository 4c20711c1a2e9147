// Shared by every test, unit and end-to-end: a fresh temporary directory,
// whole files as byte strings, quote files of given lines and their echo,
// the screen's rendering of bytes, and a whole program run to its exit.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/program.h"
#include "runtime/quote_layout.h"
#include "runtime/run_error.h"
#include "runtime/testing/test_platform.h"
#include "runtime/utf8.h"

namespace rt::test {

// Each test in a fresh temporary directory of its own, which is also the
// current directory while it runs.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv9-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path dir_;

 private:
  std::filesystem::path previous_;
};

inline void writeFile(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether the directory holds an entry of that name (a symbolic link counts
// as itself, wherever it points).
inline bool exists(const std::string& name) {
  return std::filesystem::exists(std::filesystem::symlink_status(name));
}

// The names in a directory, sorted.
inline std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A file's bytes, or nothing when it is absent.
inline std::optional<std::string> contentOf(const std::string& name) {
  if (!exists(name)) return std::nullopt;
  return readFile(name);
}

// The number of the error that operation raises, 0 when it raises none.
template <class Operation>
int errorOf(Operation&& operation) {
  try {
    operation();
  } catch (const RunError& e) {
    return e.number();
  }
  return 0;
}

// ------------------------------------------------------------ quote files

// A quote file line without its line end: text cut or padded to the width.
inline std::string padded(const std::string& text) {
  constexpr auto kWidth = static_cast<std::size_t>(quote_layout::kTextWidth);
  std::string line = text.substr(0, kWidth);
  line.resize(kWidth, ' ');
  return line;
}

// A quote file record: the padded line and CR LF.
inline std::string record(const std::string& text) {
  return padded(text) + "\r\n";
}

// A quote file of these lines, one record each.
inline std::string quoteFile(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += record(line);
  return bytes;
}

// "line 1" to "line count".
inline std::vector<std::string> numberedLines(int count) {
  std::vector<std::string> lines;
  for (int k = 1; k <= count; ++k) lines.push_back("line " + std::to_string(k));
  return lines;
}

// ----------------------------------------------------------------- screen

namespace glyphs {

// Code page 437: the graphic glyphs of bytes 0 to 31 and of 128 to 255,
// written out apart from the program's own table so a slip there shows here.
inline constexpr char32_t kLow[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 8
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 16
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 24
};
inline constexpr char32_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 128
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 136
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 144
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 152
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 160
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 168
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 176
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 184
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 192
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 200
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 208
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 216
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 224
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 232
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 240
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 248
};
inline constexpr char32_t kDelete = 0x2302;

}  // namespace glyphs

// The screen's rendering of bytes: the UTF-8 form of each byte's code page
// 437 glyph, byte 0 as a space.
inline std::string shown(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32) {
      utf8::append(out, glyphs::kLow[b]);
    } else if (b == 127) {
      utf8::append(out, glyphs::kDelete);
    } else if (b >= 128) {
      utf8::append(out, glyphs::kHigh[b - 128]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The echo of the first `rows` lines on a stream: each line as a quote
// file holds it, shown, and a line end.
inline std::string echoOf(const std::vector<std::string>& lines, std::size_t rows) {
  std::string out;
  for (std::size_t i = 0; i < rows; ++i) out += shown(padded(lines[i])) + "\n";
  return out;
}

inline std::string echoOf(const std::vector<std::string>& lines) {
  return echoOf(lines, lines.size());
}

// ---------------------------------------------------------------- programs

struct Outcome {
  std::string screen;  // all that the program wrote on the screen
  int exitCode = -1;   // -1 when it did not end through the platform
};

// Runs a whole program on the test platform to its exit.
inline Outcome runToExit(TestPlatform& os, ProgramBody body) {
  try {
    runProgram(os, body);
  } catch (const ProcessExit& exit) {
    return {os.output, exit.code};
  }
  ADD_FAILURE() << "the program did not end";
  return {os.output, -1};
}

}  // namespace rt::test
