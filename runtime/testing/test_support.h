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

#include "runtime/glyphs.h"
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

// Code page 437's graphic glyphs of bytes 0 to 31 and 127, written out
// apart from the program's own table so a slip there shows here. The C
// library's conversion has controls there; for 128 to 255 it is the
// reference (glyphs_test.cpp), and the program's table is used.
inline constexpr char32_t kLow[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 8
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 16
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 24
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
      utf8::append(out, rt::glyphs::kCodePoints[b]);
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
