#include "quoteprep/heading.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "quoteprep/printable.h"
#include "quoteprep/transfer.h"
#include "runtime/channels.h"
#include "runtime/files.h"
#include "runtime/lines.h"
#include "runtime/program.h"
#include "runtime/quote_layout.h"
#include "runtime/replace.h"
#include "runtime/run_error.h"

namespace quoteprep {
namespace {

constexpr std::int16_t kHeadingChannel = 1;
constexpr std::int16_t kWorkChannel = 2;
const rt::Text kHeadingFile = rt::quote_layout::kHeadingFile;
const rt::Text kWorkFile = rt::quote_layout::kHeadingWorkFile;

// What the write was doing, for the line that says where it stopped.
enum class Stage {
  Directory,
  DropName,
  Open,
  SymbolicLink,
  SecondName,
  Leftover,
  Held,
  OpenWork,
  Write,
  Changed,
  Replace,
  Flush,
};

struct Run {
  const HeadingFile* heading = nullptr;
  Stage stage = Stage::Directory;
  int error = 0;
  bool fresh = false;     // no heading file before: a new one of this user's
  bool madeWork = false;  // the work file is this run's, to remove on a stop
};

[[noreturn]] void stopAt(Run& run, Stage stage, int error) {
  run.stage = stage;
  rt::raise(error, rt::Where::current());
}

// What the write was doing and what is on disk, for each stage: a stage
// left out of the switch is warned of (-Wswitch), an error where warnings
// are (CI).
std::pair<std::string_view, std::string_view> toldAt(Stage stage) {
  constexpr std::string_view kUnchanged = "nothing changed";
  constexpr std::string_view kNotWritten = "KV9QUOTE.DAT could not be written";
  switch (stage) {
    case Stage::Directory: return {"the directory could not be opened", kUnchanged};
    case Stage::DropName:
    case Stage::Open:
    case Stage::Write:
    case Stage::Replace: return {kNotWritten, kUnchanged};
    case Stage::SymbolicLink:
      return {
          "KV9QUOTE.DAT is a symbolic link, which quoteprep does not follow: write the "
          "heading where the file is",
          kUnchanged};
    case Stage::SecondName:
      return {"KV9QUOTE.DAT has more than one name (a hard link), which a replace would part",
              kUnchanged};
    case Stage::Leftover:
      return {"KV9QUOTE.TEM, left by a run that stopped, could not be removed", kUnchanged};
    case Stage::Held:
      return {"another quoteprep is writing the heading here: it holds KV9QUOTE.TEM", kUnchanged};
    case Stage::OpenWork: return {"KV9QUOTE.TEM could not be created", kUnchanged};
    case Stage::Changed:
      return {"KV9QUOTE.DAT was changed by another program meanwhile: run it again", kUnchanged};
    case Stage::Flush:
      return {"the directory could not be flushed to the disk",
              "KV9QUOTE.DAT is written, but a power failure now could still undo that"};
  }
  return {kNotWritten, kUnchanged};  // not reached: the switch names every stage
}

std::string stoppedLine(const Run& run) {
  const auto [doing, onDisk] = toldAt(run.stage);
  std::string line = "quoteprep: ";
  line += doing;
  line += " (error ";
  line += std::to_string(run.error);
  line += "); ";
  line += onDisk;
  return line;
}

// The heading file, open on its channel for the replace, checked as the
// quote file is: a replace would leave a link's target, or the file's other
// names, with the old heading.
void openHeadingFile(rt::Program& program, Run& run) {
  rt::Platform& os = program.os;
  run.stage = Stage::Open;
  if (rt::isSymbolicLink(os, kHeadingFile))
    stopAt(run, Stage::SymbolicLink, rt::err::kAccessDenied);
  rt::openInput(program.channels, kHeadingChannel, kHeadingFile);
  if (rt::isSymbolicLink(os, kHeadingFile))
    stopAt(run, Stage::SymbolicLink, rt::err::kAccessDenied);
  if (rt::inputBaseline(program.channels, kHeadingChannel).links > 1) {
    stopAt(run, Stage::SecondName, rt::err::kAccessDenied);
  }
}

// The replace's steps, in their order, for the heading file.
void replaceHeading(rt::Program& program, Run& run) {
  rt::Platform& os = program.os;
  rt::ChannelTable& channels = program.channels;
  run.stage = Stage::Directory;
  const rt::HeldDirectory here(os, ".");
  run.stage = Stage::DropName;
  rt::dropSecondName(os, kHeadingFile, kWorkFile);
  run.fresh = rt::fileSize(os, kHeadingFile) < 0 && !rt::isSymbolicLink(os, kHeadingFile);
  if (!run.fresh) openHeadingFile(program, run);

  run.stage = Stage::Leftover;
  rt::LeftoverRefusal refusal;
  if (rt::removeLeftover(os, kWorkFile, refusal) == rt::Leftover::Held) {
    stopAt(run, Stage::Held, rt::err::kAccessDenied);
  }
  run.stage = Stage::OpenWork;
  {
    // Made and noted as the run's own in one step: a signal stop removes it.
    const rt::StopSignalsHeld held(os);
    if (run.fresh) {
      rt::openNewOutput(channels, kWorkChannel, kWorkFile);
    } else {
      rt::openOutputToReplace(channels, kWorkChannel, kWorkFile, kHeadingChannel);
    }
    const std::string before = run.fresh ? "no KV9QUOTE.DAT made" : "KV9QUOTE.DAT unchanged";
    rt::removeOnStop(os, "quoteprep", kWorkFile, rt::channelFileInfo(channels, kWorkChannel),
                     before + "; KV9QUOTE.TEM removed",
                     before + "; KV9QUOTE.TEM, the work file, was not removed");
  }
  run.madeWork = true;
  run.stage = Stage::Write;
  const std::string& bytes = run.heading->bytes;
  rt::Text line;
  line.assign(std::string_view(bytes).substr(0, bytes.size() - 2));
  rt::writeLine(channels, kWorkChannel, line);
  run.stage = Stage::Replace;
  const rt::WorkFileInstall install{
      .work = kWorkChannel,
      .replaced = run.fresh ? std::int16_t{0} : kHeadingChannel,
      .name = kHeadingFile,
      .workName = kWorkFile,
      .program = "quoteprep",
      .done = run.fresh ? "KV9QUOTE.DAT made" : "KV9QUOTE.DAT replaced"};
  rt::InstallStep step = rt::InstallStep::Access;
  rt::Replaced replaced = rt::Replaced::Done;
  try {
    replaced = rt::installWorkFile(channels, here, install, step);
  } catch (const rt::RunError&) {
    // Once renamed, the heading is written; the old heading file under the
    // work file's name, if its removal failed, is removed at the end.
    if (step >= rt::InstallStep::DropOld) run.stage = Stage::Flush;
    if (step >= rt::InstallStep::CloseWork) run.madeWork = false;
    throw;
  }
  if (replaced != rt::Replaced::Done) stopAt(run, Stage::Changed, rt::err::kAccessDenied);
  run.madeWork = false;
}

void writePending(rt::Program& program, Run& run) {
  rt::trapped(program, [&] {
    try {
      replaceHeading(program, run);
    } catch (const rt::RunError& error) {
      run.error = error.number();
      // An open that made the work file and then failed leaves it; one
      // refused for the name (58, 75) found another's there.
      if (run.stage == Stage::OpenWork && run.error != rt::err::kFileExists &&
          run.error != rt::err::kAccessDenied) {
        run.madeWork = true;
      }
      throw;
    }
  });
  // A failed close frees its channel, so going round again ends.
  while (!rt::trapped(program, [&] { rt::closeAll(program.channels); })) {
  }
  if (run.error != 0) {
    // Nothing changes: this run's own work file goes with it.
    if (run.madeWork) (void)rt::trapped(program, [&] { rt::deleteFile(program.os, kWorkFile); });
    rt::sayOnStop(program.os, "quoteprep", "nothing changed");
    rt::endProgram(program, stoppedLine(run));
  }
  // Shown as the screen shows it: the record's glyphs.
  std::string record = run.heading->bytes.substr(0, run.heading->bytes.size() - 2);
  record.resize(static_cast<std::size_t>(rt::quote_layout::kTextWidth), ' ');
  std::string line = "quoteprep: KV9QUOTE.DAT written: " + exportText(record + "\r\n");
  line.pop_back();  // the export's line end
  if (run.fresh) line += " (a new file, yours alone: chmod 644 KV9QUOTE.DAT shares it)";
  line = escaped(line) + "\n";
  program.os.writeOutput(line.data(), line.size());
  rt::endProgram(program);
}

}  // namespace

HeadingFile headingFileFor(std::string_view text) {
  const Imported line = importHeadingLine(text);
  HeadingFile heading;
  if (line.problemCount == 0) {
    heading.bytes = line.records + "\r\n";
    return heading;
  }
  for (std::size_t i = 0; i < line.problems.size() && i < kShownProblems; ++i) {
    const ImportProblem& p = line.problems[i];
    heading.problems +=
        escaped("quoteprep: the heading, column " + std::to_string(p.column) + ": " + p.what) +
        "\n";
  }
  heading.problems += "quoteprep: KV9QUOTE.DAT not written: " + std::to_string(line.problemCount) +
                      (line.problemCount == 1 ? " problem" : " problems");
  if (line.problemCount > kShownProblems) {
    heading.problems += ", the first " + std::to_string(kShownProblems) + " shown";
  }
  heading.problems += "; nothing changed\n";
  return heading;
}

void writeHeading(rt::Platform& os, const std::string& text) {
  const HeadingFile heading = headingFileFor(text);
  if (heading.bytes.empty()) {
    os.writeErrorOutput(heading.problems.data(), heading.problems.size());
    rt::endProcess(os, 1);
  }
  Run run;
  run.heading = &heading;
  rt::runProgram(os, [&run](rt::Program& program) { writePending(program, run); });
}

}  // namespace quoteprep
