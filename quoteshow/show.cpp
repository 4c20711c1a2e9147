#include "quoteshow/show.h"

#include <string>

#include "quoteshow/diagnosis.h"
#include "quoteshow/draw.h"
#include "runtime/channels.h"
#include "runtime/lines.h"
#include "runtime/quote_layout.h"

namespace quoteshow {
namespace {
constexpr std::int16_t kHeadingChannel = 1;
}  // namespace

void showQuote(rt::Program& program) {
  rt::Console& screen = program.console;
  screen.softKeyLineOff();
  // An error of the draw is reported as any untrapped one, and then said
  // in words on the standard error: the report alone names no file.
  QuotePair pair;
  DrawStep step = DrawStep::Open;
  try {
    pair = drawQuotePair(program, step);
  } catch (const rt::RunError& error) {
    rt::handleError(program, error, drawFailure(program.os, step, error.number()));
    throw;  // no trap is set here, so nothing goes to a target
  }

  // A missing or unreadable heading file only leaves the heading empty.
  rt::Text heading;
  rt::assignText(heading, "");
  rt::trapped(program, [&] {
    readAgainWhileStale(program, kHeadingChannel, std::string(rt::quote_layout::kHeadingFile), [&] {
      rt::openInput(program.channels, kHeadingChannel, rt::quote_layout::kHeadingFile);
      rt::assignText(heading, rt::readLine(program.channels, kHeadingChannel));
    });
    rt::closeChannel(program.channels, kHeadingChannel);
  });

  screen.writeText(" ");
  screen.newLine();
  screen.writeText(heading);
  screen.newLine();
  screen.newLine();
  screen.writeText(pair.first);
  screen.newLine();
  screen.writeText(pair.second);
  screen.newLine();
  screen.writeText(" ");
  screen.newLine();
  screen.writeText(" ");
  screen.newLine();

  try {
    rt::closeAll(program.channels);
  } catch (const rt::RunError& error) {
    // Only the heading file can be open here: its read failed.
    rt::handleError(program, error, headingCloseFailure(error.number()));
    throw;
  }
  rt::endProgram(program);
}

}  // namespace quoteshow
