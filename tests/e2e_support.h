// Everything an end-to-end test needs, in one include: starting the
// installed programs (e2e_process.h), the fixed clock (e2e_clock.h), a real
// terminal (e2e_terminal.h, e2e_screen.h), the project's own texts
// (e2e_source.h), and a scratch directory for each test.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "runtime/testing/test_support.h"
#include "tests/e2e_clock.h"
#include "tests/e2e_process.h"
#include "tests/e2e_screen.h"
#include "tests/e2e_source.h"
#include "tests/e2e_terminal.h"

namespace e2e {

// A test in a fresh temporary directory, open to every user and removed
// afterwards; the programs run in it.
class InScratchDir : public rt::test::InTempDir {
 protected:
  void SetUp() override;

  [[nodiscard]] std::string path(const std::string& name) const { return dir + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  [[nodiscard]] std::string read(const std::string& name) const;
  [[nodiscard]] bool exists(const std::string& name) const;
  // The file's bytes, or nothing when it is absent.
  [[nodiscard]] std::optional<std::string> contentOf(const std::string& name) const;
  // Every entry of the directory, a file with its bytes and a directory
  // as "<dir>", to compare before and after a run that must change nothing.
  [[nodiscard]] std::map<std::string, std::string> snapshot() const;

  std::string dir;
};

using rt::test::echoOf;
using rt::test::padded;
using rt::test::quoteFile;
using rt::test::record;
using rt::test::shown;

}  // namespace e2e
