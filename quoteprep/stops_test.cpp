/*
 * Walks through the stages by number, gives each the same error and line count, and checks that
 * the words exist, claim the right state of the quote file and stand in order in the finished
 * line.
 */
#include "quoteprep/stops.h"

#include <string>

#include <gtest/gtest.h>

#include "runtime/os_errors.h"
#include "runtime/testing/test_platform.h"

namespace quoteprep {
namespace {

bool startsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

// Every stage has its words, and they say truly whether the quote file was
// replaced: only the steps after the rename may say it holds the new lines.
TEST(Stops, EveryStageSaysWhatItWasDoingAndWhatIsOnDisk) {
  rt::TestPlatform os;
  // This needs the stages to have consecutive values from 0 and kLastStage to be the last; a stage
  // added after it would go unchecked.
  for (int i = 0; i <= static_cast<int>(kLastStage); ++i) {
    const auto stage = static_cast<Stage>(i);
    SCOPED_TRACE("stage " + std::to_string(i));
    Stop stop;
    stop.stage = stage;
    // Its number is the 61 looked for below, and it is none of the errors that the helpers in
    // stops.cpp treat apart.
    stop.error = rt::err::kDiskFull;
    stop.lines = 3;
    const Told told = toldAt(os, stop);
    EXPECT_FALSE(told.doing.empty());
    const bool installed =
        stage == Stage::DropOld || stage == Stage::CloseWork || stage == Stage::Flush;
    if (installed) {
      EXPECT_TRUE(startsWith(told.onDisk, "KV9LOGON.DAT holds the 3 lines written")) << told.onDisk;
    } else {
      EXPECT_TRUE(startsWith(told.onDisk, "nothing changed") ||
                  startsWith(told.onDisk, "KV9LOGON.DAT unchanged") ||
                  startsWith(told.onDisk, "KV9LOGON.DAT left as it now is") ||
                  startsWith(told.onDisk, "KV9LOGON.DAT and KV9LOGON.TEM left as they were"))
          << told.onDisk;
    }
    const std::string line = stoppedLine(os, stop);
    EXPECT_TRUE(startsWith(line, "quoteprep: " + told.doing)) << line;
    // LineFeeds alone is told as no failure, so its line must lack the number.
    EXPECT_EQ(line.find("(error 61)") != std::string::npos, told.failed) << line;
    EXPECT_EQ(line.substr(line.size() - told.onDisk.size()), told.onDisk);
  }
}

}  // namespace
}  // namespace quoteprep
