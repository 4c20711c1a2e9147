/*
 * Resolves plain file names against `dir`, the test's own scratch directory, and leaves the file
 * work to the rt::test helpers. `dir` is empty until SetUp copies it from the base fixture, so a
 * derived SetUp must call this one first.
 */
#include "tests/e2e_support.h"

#include <sys/stat.h>

#include <filesystem>

namespace e2e {

void InScratchDir::SetUp() {
  InTempDir::SetUp();
  dir = dir_.string();
  // Open to every user, for the runs as an unprivileged one.
  ::chmod(dir.c_str(), 0777);
}

void InScratchDir::write(const std::string& name, const std::string& bytes) const {
  rt::test::writeFile(path(name), bytes);
}

std::string InScratchDir::read(const std::string& name) const {
  return rt::test::readFile(path(name));
}

bool InScratchDir::exists(const std::string& name) const {
  return rt::test::exists(path(name));
}

std::optional<std::string> InScratchDir::contentOf(const std::string& name) const {
  return rt::test::contentOf(path(name));
}

std::map<std::string, std::string> InScratchDir::snapshot() const {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // Not recursive: a file changed inside a subdirectory leaves the snapshot equal.
    entries[name] = entry.is_directory() ? "<dir>" : read(name);
  }
  return entries;
}

}  // namespace e2e
