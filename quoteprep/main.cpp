#include "cli/arguments.h"
#include "quoteprep/check.h"
#include "quoteprep/prep.h"
#include "runtime/platform.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: quoteprep [--check | --help | --version]\n"
    "\n"
    "Rewrites the quote file as lines of exactly 79 characters, each ended by\n"
    "CR LF, the layout that quoteshow reads; the old file is replaced. A run\n"
    "that stops says why in one line on standard error, with exit status 1.\n"
    "\n"
    "Files, in the current directory:\n"
    "  KV9LOGON.DAT  the quote file, read as text and replaced\n"
    "  KV9LOGON.TEM  the work file, left on disk only after a failure\n"
    "\n"
    "Options:\n"
    "  --check       change nothing: report what the rewrite would do that may\n"
    "                not be wanted (cut lines, LF line ends, UTF-8, TABs, data\n"
    "                after a Ctrl-Z, quotations never shown), what is wrong\n"
    "                with the heading file KV9QUOTE.DAT, and a work file left\n"
    "                by a run that stopped; exit status 0 when nothing is\n"
    "                found, 1 otherwise, 2 when the quote file cannot be read\n"
    "  -h, --help    show this text and exit\n"
    "  --version     show the version and exit\n"
    "\n"
    "Manual page: man quoteprep (share/man/man1/quoteprep.1.gz beside bin/).\n";

constexpr cli::CommandLine kCommandLine{"quoteprep", kUsage, "--check"};

}  // namespace

int main(int argc, char** argv) {
  rt::Platform& os = rt::posixPlatform();
  if (cli::answerArguments(os, kCommandLine, argc, argv) == cli::Request::Extra) {
    quoteprep::checkQuotes(os);
  }
  rt::runProgram(os, quoteprep::prepareQuotes);
}
