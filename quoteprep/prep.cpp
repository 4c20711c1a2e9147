#include "quoteprep/prep.h"

#include "runtime/channels.h"
#include "runtime/files.h"
#include "runtime/lines.h"
#include "runtime/text.h"

namespace quoteprep {
namespace {
constexpr std::int16_t kQuoteChannel = 1;
constexpr std::int16_t kWorkChannel = 2;
constexpr std::int16_t kLineWidth = 79;
constexpr std::int16_t kSpace = 32;
}  // namespace

void prepareQuotes(rt::Program& program) {
  rt::Console& screen = program.console;
  rt::ChannelTable& channels = program.channels;
  screen.softKeyLineOff();
  screen.clearScreen();
  // Whatever fails, the program stops its work and finishes; the quote
  // file is untouched until its deletion succeeds.
  rt::trapped(program, [&] {
    // No other quoteprep, and no quoteshow that could create an empty quote
    // file between the delete and the rename, runs here meanwhile.
    const rt::DirectoryLock lock(program.os, ".", rt::LockMode::Exclusive);
    rt::openInput(channels, kQuoteChannel, "KV9LOGON.DAT", 128);
    // After a run stopped between the delete and the rename, the work file
    // is the only copy: it is not emptied for an empty quote file.
    if (rt::fileLength(channels, kQuoteChannel) == 0 &&
        rt::fileSize(program.os, "KV9LOGON.TEM") > 0) {
      rt::raise(rt::err::kFileExists, rt::Where::current());
    }
    rt::openOutput(channels, kWorkChannel, "KV9LOGON.TEM", 128);
    rt::Text input;
    rt::Text output;
    do {
      rt::assignText(output, rt::repeatChar(kLineWidth, kSpace));
      rt::assignText(input, rt::readLine(channels, kQuoteChannel));
      rt::overlay(output, 1, kLineWidth, rt::substring(input, 1, kLineWidth));
      rt::writeLine(channels, kWorkChannel, output);
      screen.writeText(output);
      screen.newLine();
    } while (rt::atEnd(channels, kQuoteChannel) == 0);
    // The new quote file is shared as the old one was.
    rt::copyOwnerAndMode(channels, kWorkChannel, kQuoteChannel);
    // The copy must be on the disk itself before the original goes.
    rt::syncChannel(channels, kWorkChannel);
    rt::closeAll(channels);
    rt::deleteFile(program.os, "KV9LOGON.DAT");
    rt::renameFile(program.os, "KV9LOGON.TEM", "KV9LOGON.DAT");
    rt::syncDirectory(program.os, ".");
  });
  // The finish runs under the trap too: a failed close frees its channel,
  // so going round again ends.
  while (!rt::trapped(program, [&] { rt::closeAll(channels); })) {
  }
  screen.clearScreen();
  rt::endProgram(program);
}

}  // namespace quoteprep
