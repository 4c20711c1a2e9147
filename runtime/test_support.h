// Shared by the tests: a fresh temporary directory as the current one,
// and whole files read and written as byte strings.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "runtime/run_error.h"

namespace rt::testing {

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

inline bool exists(const std::string& name) {
  return std::filesystem::exists(name);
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

// A quote file line without its line end: text cut or padded to 79 bytes.
inline std::string padded(const std::string& text) {
  std::string line = text.substr(0, 79);
  line.resize(79, ' ');
  return line;
}

// A quote file record: the padded line and CR LF.
inline std::string record(const std::string& text) {
  return padded(text) + "\r\n";
}

}  // namespace rt::testing
