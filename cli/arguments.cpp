/*
 * Turns a program's arguments into one request and answers those that need no further work.
 * answerArguments drops the program's name and hands the rest to parseArguments, which classifies
 * without printing; for a refusal, complaint then examines the same arguments afresh to find the
 * reason. Both use the same lookups in the program's option table, so a word means the same to the
 * parser and to the message. The option and file in the result are views, so the characters behind
 * the table and argv must outlive it.
 */
#include "cli/arguments.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "runtime/program.h"

#ifndef KV9_VERSION
#error "KV9_VERSION must give the project's version"
#endif

namespace cli {
namespace {

// Extra covers an own option's name and its flag alike; ownOption tells the two apart.
enum class Known { Help, Version, Extra, No };

const Option* ownOption(const CommandLine& line, std::string_view arg) {
  for (const Option& option : line.options) {
    if (arg == option.name) return &option;
  }
  return nullptr;
}

// The option whose flag the argument is, or nullptr.
const Option* flagOf(const CommandLine& line, std::string_view arg) {
  for (const Option& option : line.options) {
    // Without the test for an empty flag, an empty argument would match the first option that has
    // none.
    if (!option.flag.empty() && arg == option.flag) return &option;
  }
  return nullptr;
}

Known known(const CommandLine& line, std::string_view arg) {
  if (arg == "--help" || arg == "-h") return Known::Help;
  if (arg == "--version") return Known::Version;
  if (ownOption(line, arg) != nullptr || flagOf(line, arg) != nullptr) return Known::Extra;
  return Known::No;
}

// The arguments without an option's flag, first or last, and whether it
// was there.
bool takeFlag(const CommandLine& line, std::span<const char* const>& args) {
  // Besides ruling out a flag on its own, this keeps args[1] in range and leaves at least one
  // argument after the flag is taken.
  if (args.size() < 2) return false;
  const Option* own = ownOption(line, args[1]);
  if (own != nullptr && !own->flag.empty() && args[0] == own->flag) {
    args = args.subspan(1);
    return true;
  }
  own = ownOption(line, args[0]);
  // Just one flag is taken from the end: "--import --skip --skip" becomes "--import --skip", whose
  // file is named "--skip".
  if (own != nullptr && !own->flag.empty() && args.back() == own->flag) {
    args = args.first(args.size() - 1);
    return true;
  }
  return false;
}

std::string printable(std::string_view arg) {
  std::string out;
  for (const char c : arg) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      // Room for the backslash, the x, two digits and the closing NUL.
      std::array<char, 5> hex{};
      (void)std::snprintf(hex.data(), hex.size(), "\\x%02X", static_cast<unsigned>(b));
      out += hex.data();
    }
  }
  return out;
}

}  // namespace

Arguments parseArguments(const CommandLine& line, std::span<const char* const> args) {
  if (args.empty()) return {Request::Run};
  const bool flag = takeFlag(line, args);
  const Option* own = ownOption(line, args[0]);
  // Anything but an option with a file must stand alone, so "--help --version" is refused here,
  // before either word is looked at.
  const std::size_t wanted = own != nullptr && own->takesFile ? 2 : 1;
  if (args.size() != wanted) return {Request::Bad};
  switch (known(line, args[0])) {
    case Known::Help: return {Request::Help};
    case Known::Version: return {Request::Version};
    case Known::Extra:
      if (own == nullptr) return {Request::Bad};  // a flag without its option
      // An empty name would be refused by the system with a less clear word.
      if (wanted == 2 && *args[1] == '\0') return {Request::Bad};
      return {Request::Extra, own->name, wanted == 2 ? args[1] : std::string_view(), flag};
    case Known::No: break;
  }
  return {Request::Bad};
}

std::string versionText(std::string_view program) {
  std::string text(program);
  text += " " KV9_VERSION "\n";
  return text;
}

// Expects arguments that parseArguments refused, with the flag still among them. The checks run
// from the most specific reason to the least, and the first that fits is reported.
std::string complaint(const CommandLine& line, std::span<const char* const> args) {
  const std::string text(line.program);
  for (const char* arg : args) {
    const Option* of = flagOf(line, arg);
    if (of == nullptr) continue;
    bool with = false;
    for (const char* other : args) with = with || of->name == other;
    if (!with) return text + ": " + arg + " goes with " + std::string(of->name) + " FILE\n";
  }
  const Option* own = args.empty() ? nullptr : ownOption(line, args[0]);
  if (own != nullptr && own->takesFile) {
    if (args.size() < 2 || *args[1] == '\0') {
      return text + ": " + std::string(own->name) + " needs " + std::string(own->needs) + "\n";
    }
    // args[1] is passed over because it is the file's name, whatever it looks like; the first word
    // that can be a stranger is args[2].
    if (args.size() > 2 && known(line, args[2]) == Known::No) {
      return text + ": unknown argument '" + printable(args[2]) + "'\n";
    }
    return text + ": one option at a time\n";
  }
  for (const char* arg : args) {
    if (known(line, arg) == Known::No) {
      return text + ": unknown argument '" + printable(arg) + "'\n";
    }
  }
  return text + ": one option at a time\n";
}

Arguments answerArguments(rt::Platform& os, const CommandLine& line, int argc,
                          const char* const* argv) {
  const std::span<const char* const> args =
      argc > 1 ? std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1))
               : std::span<const char* const>();
  const Arguments parsed = parseArguments(line, args);
  switch (parsed.request) {
    case Request::Run:
    case Request::Extra: return parsed;
    case Request::Help: os.writeOutput(line.usage.data(), line.usage.size()); break;
    case Request::Version: {
      const std::string text = versionText(line.program);
      os.writeOutput(text.data(), text.size());
      break;
    }
    case Request::Bad: {
      const std::string text = complaint(line, args) + std::string(line.usage);
      os.writeErrorOutput(text.data(), text.size());
      rt::endProcess(os, kUsageError);
    }
  }
  // Help and version arrive here after their output. There is no return value, so the function
  // relies on rt::endProcess not coming back.
  rt::endProcess(os, 0);
}

}  // namespace cli
