#include "quoteshow/show.h"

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
  const QuotePair pair = drawQuotePair(program);

  // A missing or unreadable heading file only leaves the heading empty.
  rt::Text heading;
  rt::assignText(heading, "");
  rt::trapped(program, [&] {
    rt::openInput(program.channels, kHeadingChannel, rt::quote_layout::kHeadingFile);
    rt::assignText(heading, rt::readLine(program.channels, kHeadingChannel));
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

  rt::closeAll(program.channels);
  rt::endProgram(program);
}

}  // namespace quoteshow
