/*
 * Turns the command line into one action on the quote file and ends the process with its status.
 * main has the arguments read against kCommandLine, then passes them with the platform to
 * runCommand, which finds the option's entry in kCommands or falls back to the rewrite. The
 * options stand in two tables, kOptions for reading them and kCommands for running them, and a
 * compile-time check keeps the two in step. The check and the draws hand back a status for main to
 * pass on, while the rewrite does not return.
 */
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "cli/arguments.h"
#include "quoteprep/check.h"
#include "quoteprep/draws.h"
#include "quoteprep/heading.h"
#include "quoteprep/prep.h"
#include "quoteprep/transfer.h"
#include "runtime/platform.h"
#include "runtime/program.h"

namespace {

// Plain text to the compiler: the check on the two tables below does not look in here, so a new or
// renamed option has to be changed in this text by hand. Adjacent literals are joined as they
// stand, so each line needs its own \n.
constexpr std::string_view kUsage =
    "Usage: quoteprep [--import FILE [--skip-unfit] | --export | --check | --draws |\n"
    "                 --heading TEXT | --help | --version]\n"
    "\n"
    "Rewrites the quote file as lines of exactly 79 characters, each ended by\n"
    "CR LF, the layout that quoteshow reads; the old file is replaced. A run\n"
    "that stops says why in one line on standard error, with exit status 1.\n"
    "A quote file with LF line ends and no CR is refused: import it instead.\n"
    "\n"
    "Files, in the current directory:\n"
    "  KV9LOGON.DAT  the quote file, read as text and replaced\n"
    "  KV9LOGON.TEM  the work file, left on disk only after a failure\n"
    "\n"
    "Options:\n"
    "  --import FILE  write the quote file from FILE, a UTF-8 text as editors\n"
    "                 write it (LF or CR LF line ends), two lines a quotation,\n"
    "                 each at most 79 columns (a TAB to the next multiple of 8);\n"
    "                 letters become their code page 437 bytes. Any problem\n"
    "                 (a longer line, a character code page 437 lacks, bytes\n"
    "                 not UTF-8, a control byte, a first line starting with a\n"
    "                 TAB) is listed as FILE:LINE:COLUMN and nothing changes;\n"
    "                 it makes the quote file where there is none yet. A text\n"
    "                 with a line that is only % among its first 1000 lines is\n"
    "                 a fortune collection: each entry of one or two lines is\n"
    "                 a quotation. FILE - is the standard input\n"
    "  --skip-unfit   with --import, leave out the entries that cannot be a\n"
    "                 quotation (more lines, longer ones, a TAB first), and\n"
    "                 say how many\n"
    "  --export       write the quote file as UTF-8 text to standard output,\n"
    "                 for a quote file that has no text (an old one): the\n"
    "                 look-alikes stay, TABs are spaces, trailing spaces are\n"
    "                 dropped; --import of it gives the same file back\n"
    "  --check        change nothing: report what the rewrite would do that may\n"
    "                 not be wanted (cut lines, UTF-8 or Latin-1 text, control\n"
    "                 bytes, TABs, data after a Ctrl-Z, quotations never shown),\n"
    "                 what is wrong with the heading file KV9QUOTE.DAT, and a\n"
    "                 work file left by a run that stopped, with notes that\n"
    "                 change nothing; exit status 0 when nothing is found, 1\n"
    "                 otherwise, 2 when the quote file cannot be read\n"
    "  --draws        change nothing: list the quotations quoteshow can draw,\n"
    "                 each with its share of the day and the seeds (hours +\n"
    "                 minutes + seconds) that draw it, and those never drawn\n"
    "  --heading TEXT write the heading file KV9QUOTE.DAT from TEXT, one line of\n"
    "                 UTF-8 converted as --import converts a line (at most 79\n"
    "                 columns), ended by CR LF; the old one is replaced in one\n"
    "                 step, and on any problem nothing changes\n"
    "  -h, --help     show this text and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Manual page: man quoteprep (share/man/man1/quoteprep.1.gz beside bin/).\n";

constexpr cli::Option kOptions[] = {{"--import", true, "the name of a file", "--skip-unfit"},
                                    {"--export"},
                                    {"--check"},
                                    {"--draws"},
                                    {"--heading", true, "the heading's text"}};
constexpr cli::CommandLine kCommandLine{"quoteprep", kUsage, kOptions};

// A command and its exit status. Those that run a program (the rewrite,
// the import, the heading) end the process there, when the program ends.
using Command = int (*)(rt::Platform& os, const cli::Arguments& args);

// The signature has to match Command, though no int ever comes back: prepareQuotes ends the
// program on each of its paths.
[[noreturn]] int rewrite(rt::Platform& os, const cli::Arguments& /*args*/) {
  rt::runProgram(os, quoteprep::prepareQuotes);
}

struct Named {
  std::string_view option;
  Command run;
};
// Lambdas without captures convert to the plain function pointer in Named, so whatever a command
// needs must reach it through os and args. Where a body has no return statement, the written ->
// int is needed, as the deduced type would be void and would not convert.
constexpr Named kCommands[] = {
    {"--import",
     [](rt::Platform& os, const cli::Arguments& args) -> int {
       // flag carries --skip-unfit, the companion option named in the --import entry of kOptions.
       quoteprep::importQuotes(os, std::string(args.file), {.skipUnfit = args.flag});
     }},
    {"--export",
     [](rt::Platform& os, const cli::Arguments&) -> int { quoteprep::exportQuotes(os); }},
    {"--check",
     [](rt::Platform& os, const cli::Arguments&) { return quoteprep::checkQuoteFile(os); }},
    {"--draws", [](rt::Platform& os, const cli::Arguments&) { return quoteprep::listDraws(os); }},
    {"--heading",
     [](rt::Platform& os, const cli::Arguments& args) -> int {
       // Here args.file holds the heading's text itself, not the name of a file.
       quoteprep::writeHeading(os, std::string(args.file));
     }},
};
// Each option the command line takes has its command, in the same place.
constexpr bool eachOptionHasItsCommand() {
  // Compared first because the loop below indexes both tables by the size of kOptions.
  if (std::size(kCommands) != std::size(kOptions)) return false;
  for (std::size_t i = 0; i < std::size(kOptions); ++i) {
    if (kCommands[i].option != kOptions[i].name) return false;
  }
  return true;
}
// Swapping --check and --draws in one table alone fails the build at i = 2; so does adding an
// option to only one of them.
static_assert(eachOptionHasItsCommand());

int runCommand(rt::Platform& os, const cli::Arguments& args) {
  if (args.request == cli::Request::Extra) {
    for (const Named& command : kCommands) {
      if (command.option == args.option) return command.run(os, args);
    }
  }
  // Any request other than Extra lands here, and this command replaces the quote file: a new kind
  // of request must be dealt with before this line.
  return rewrite(os, args);
}

}  // namespace

int main(int argc, char** argv) {
  rt::Platform& os = rt::posixPlatform();
  const cli::Arguments args = cli::answerArguments(os, kCommandLine, argc, argv);
  // Set before any command starts, while these words still hold; once a work file exists,
  // createWorkFile registers words of its own through removeOnStop.
  rt::sayOnStop(os, "quoteprep", "nothing changed");
  rt::endProcess(os, runCommand(os, args));
}
