/*
 * Entry point of quoteshow: it answers the command line first, then runs showQuote on the same
 * POSIX platform.
 */
#include "cli/arguments.h"
#include "quoteshow/show.h"
#include "runtime/platform.h"

namespace {

// The file names and the note on a missing quote file describe what the draw does, so they must
// change with it.
constexpr std::string_view kUsage =
    "Usage: quoteshow [--help | --version]\n"
    "\n"
    "Shows one two-line quotation, drawn at random from the quote file, under\n"
    "the heading line, at the cursor, and ends. Meant to be run at login.\n"
    "\n"
    "Files, in the current directory:\n"
    "  KV9LOGON.DAT  the quote file, two lines to a quotation, as quoteprep\n"
    "                writes it (created empty when it is missing)\n"
    "  KV9QUOTE.DAT  the heading file: its first line is the heading\n"
    "\n"
    "Options:\n"
    "  -h, --help    show this text and exit\n"
    "  --version     show the version and exit\n"
    "\n"
    "Manual page: man quoteshow (share/man/man1/quoteshow.1.gz beside bin/).\n";

constexpr cli::CommandLine kCommandLine{"quoteshow", kUsage};

}  // namespace

int main(int argc, char** argv) {
  // The arguments come before the draw, whose open creates a missing quote file.
  rt::Platform& os = rt::posixPlatform();
  (void)cli::answerArguments(os, kCommandLine, argc, argv);
  rt::runProgram(os, quoteshow::showQuote);
}
