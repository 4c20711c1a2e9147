// The project's own texts as the tests read them: the README's command
// blocks, and the lines of a source file where an error is raised.
#pragma once

#include <string>

namespace e2e {

// The line in a source file of the first line holding `needle`, for the
// failing point of an error report.
int sourceLine(const std::string& file, const std::string& needle);

// "Error n at pgm-ctr: LINE", the error report of an error raised at the
// first line of `file` holding `needle`.
std::string errorReport(int number, const std::string& file, const std::string& needle);

// The first fenced code block of README.md after the line `heading`, so a
// test runs the commands the README gives, as they stand there.
std::string readmeBlock(const std::string& heading);

}  // namespace e2e
