/*
 * Looks up texts in the source tree that KV9_SOURCE_DIR names at compile time, reading the file
 * anew on each call. A text that is not found records a test failure without throwing, and the
 * caller goes on with 0 or an empty string.
 */
#include "tests/e2e_source.h"

#include <fstream>

#include <gtest/gtest.h>

#ifndef KV9_SOURCE_DIR
#error "KV9_SOURCE_DIR must name the source tree"
#endif

namespace e2e {

int sourceLine(const std::string& file, const std::string& needle) {
  std::ifstream source(std::string(KV9_SOURCE_DIR) + "/" + file);
  std::string text;
  // Counts from 1, so 0 is never a real line; an unreadable file ends the loop at once.
  for (int number = 1; std::getline(source, text); ++number) {
    if (text.find(needle) != std::string::npos) return number;
  }
  ADD_FAILURE() << needle << " not found in " << file;
  return 0;
}

std::string errorReport(int number, const std::string& file, const std::string& needle) {
  return "Error " + std::to_string(number) +
         " at pgm-ctr: " + std::to_string(sourceLine(file, needle));
}

std::string readmeBlock(const std::string& heading) {
  std::ifstream readme(std::string(KV9_SOURCE_DIR) + "/README.md");
  std::string line;
  bool seen = false;
  bool inside = false;
  std::string block;
  while (std::getline(readme, line)) {
    if (!seen) {
      seen = line == heading;
    } else if (!inside) {
      // A prefix test, so a fence that names a language opens the block too.
      inside = line.starts_with("```");
    } else if (line.starts_with("```")) {
      return block;
    } else {
      block += line + "\n";
    }
  }
  // Also reached when the block's closing fence is missing.
  ADD_FAILURE() << "no code block after " << heading << " in README.md";
  return {};
}

}  // namespace e2e
