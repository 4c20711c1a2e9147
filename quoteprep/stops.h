// Where a run of quoteprep's rewrite or import stopped, and the one line
// that tells it: what the run was doing, why it failed, what is on disk.
// Each stage's words are in one table (stops.cpp), a switch with no
// default that the compiler keeps complete: a stage added without its
// words is warned of, and does not build where warnings are errors (CI).
#pragma once

#include <string>
#include <utility>

#include "runtime/platform.h"
#include "runtime/replace.h"

namespace quoteprep {

// What the run was doing, in the order a run goes through them.
enum class Stage {
  Directory,
  DropName,
  OpenQuote,
  LineFeeds,
  SymbolicLink,
  SecondName,
  TooLong,
  OldWork,
  Leftover,
  LeftoverHeld,
  OpenWork,
  ReplacedMeanwhile,
  Read,
  Write,
  Access,
  Finish,
  Changed,
  OpenElsewhere,
  WorkFileGone,
  Replace,
  DropOld,
  CloseWork,
  Flush,
  Discard,
};
// The last of them, for a look at every stage's words.
inline constexpr Stage kLastStage = Stage::Discard;

// Where the run stopped, and what it knew then.
struct Stop {
  Stage stage = Stage::Directory;
  int error = 0;
  long lines = 0;
  rt::LeftoverRefusal refusal;
  std::string owner;     // whose the leftover work file is, for a person
  std::string leftAsIs;  // why a prepared file was left as it is, if it was
};

// A stage's words for the stop.
struct Told {
  Told(std::string what, std::string now, std::string why = {}, bool failure = true)
      : doing(std::move(what)), onDisk(std::move(now)), cause(std::move(why)), failed(failure) {}

  std::string doing;   // what failed
  std::string onDisk;  // what the files hold now
  std::string cause;   // the error's words, where `doing` does not give them
  bool failed = true;  // false for a file that is not the text this run reads
};
// One case a stage and no default, so a stage left without its words is
// warned of (-Wswitch), an error where warnings are (CI).
Told toldAt(rt::Platform& os, const Stop& stop);

// The line for the standard error, without its line end.
std::string stoppedLine(rt::Platform& os, const Stop& stop);

}  // namespace quoteprep
