// The line rules as bytes in, lines out: one table that the unit tests of
// readLine and the end-to-end tests of the installed programs both loop
// over, so the two levels check the same cases.
#pragma once

#include <string>
#include <vector>

namespace rt::test {

struct LineRuleCase {
  const char* what;
  std::string bytes;               // a text file
  std::vector<std::string> lines;  // what readLine returns, one after the other
};

inline const std::vector<LineRuleCase>& lineRuleCases() {
  using namespace std::string_literals;
  static const std::vector<LineRuleCase> cases = [] {
    const std::string z = "\x1a";
    const auto x = [](std::size_t n) { return std::string(n, 'x'); };
    const std::string s79 = std::string(40, 'a') + std::string(39, 'b');
    const std::string s100 =
        "0123456789012345678901234567890123456789012345678901234567890123456789"
        "012345678901234567890123456789";
    const std::string piece = std::string(79, 'A') + std::string(176, 'B');
    // Lines whose 255th byte decides what more is consumed.
    const std::string sp = x(254) + " ";
    const std::string tab = x(254) + "\t";
    const std::string quote = x(254) + "\"";
    const std::string cr = x(253) + "\n\r";
    const std::string lf = x(254) + "\n";
    return std::vector<LineRuleCase>{
        // Line ends.
        {"no line end", "abc", {"abc"}},
        {"CR LF", "abc\r\n", {"abc"}},
        {"79, longer, shorter, empty, no line end at the end",
         s79 + "\r\n" + s100 + "\r\nshort\r\n\r\nno line end",
         {s79, s100, "short", "", "no line end"}},
        {"empty lines", "\r\n\r\n", {"", ""}},
        {"CR without LF", "abc\rdef\r", {"abc", "def"}},
        {"CR alone, then CR LF", "abc\rdef\r\r\ny", {"abc", "def", "", "y"}},
        {"all LFs after CR skipped", "abc\r\n\n\ndef", {"abc", "def"}},
        {"LF alone is a byte", "abc\ndef\r\none\ntwo\n", {"abc\ndef", "one\ntwo\n"}},
        {"LF at line start", "\nabc\r\n", {"\nabc"}},
        {"CR after LF is a byte", "abc\n\rdef\r\n", {"abc\n\rdef"}},
        {"CR after a collected CR ends", "\n\r\r\nq", {"\n\r", "q"}},
        // Ctrl-Z.
        {"empty file", "", {}},
        {"Ctrl-Z first", z + "abc\r\n", {}},
        {"Ctrl-Z ends the data", "ab" + z + "cd\r\n", {"ab"}},
        {"Ctrl-Z after a line end", "last\r\n" + z + "\r\nmore", {"last"}},
        {"LFs after CR up to Ctrl-Z", "abc\r\n\n" + z + "x", {"abc"}},
        // Ordinary bytes.
        {"NUL and TAB", "a\0b\tc\r\n"s, {"a\0b\tc"s}},
        // Not "literal" + temporary: GCC 12 at -O3 sees a false overlap there (-Wrestrict).
        {"tabs count as one byte",
         std::string("\tindented\r\na\tb\tc\r\n\t") + std::string(79, 'x') + "\r\n",
         {"\tindented", "a\tb\tc", std::string("\t") + std::string(79, 'x')}},
        // At most 255 bytes.
        {"254 bytes", x(254) + "\r\n", {x(254)}},
        {"300 bytes", x(300) + "\r\n", {x(255), x(45)}},
        {"a long line in pieces",
         piece + std::string(45, 'C') + "\r\nnext\r\n",
         {piece, std::string(45, 'C'), "next"}},
        {"255 bytes then CR LF", x(255) + "\r\nq", {x(255), "", "q"}},
        // The 255th byte a space, a TAB or a double quote.
        {"spaces and a comma", sp + "  ,yy\r\n", {sp, "yy"}},
        {"one comma only", tab + " \t,,z", {tab, ",z"}},
        {"blanks then CR LFs", quote + " \t\r\n\n\nq", {quote, "q"}},
        {"TAB, blanks then CR LF LF", tab + " \t\r\n\nnext", {tab, "next"}},
        {"blanks then LF CR LF", sp + " \n\r\n\nq", {sp, "q"}},
        {"blanks then LFs", sp + "\n\n\nq", {sp, "q"}},
        {"LF then other byte", sp + "\nq", {sp, "q"}},
        {"LF then Ctrl-Z", sp + "\n" + z, {sp}},
        {"blanks then other", sp + "  q", {sp, "q"}},
        {"blanks then Ctrl-Z", sp + "  " + z + ",q", {sp}},
        {"blanks to the end", sp + " \t ", {sp}},
        {"two quotes", quote + "\"q", {quote, "\"q"}},
        // The 255th byte a CR, collected after an LF.
        {"CR then LFs", cr + "\n\nq", {cr, "q"}},
        {"CR then CR", cr + "\r\nq", {cr, "", "q"}},
        {"CR then space", cr + " q", {cr, " q"}},
        // The 255th byte an LF.
        {"LF then CR LFs", lf + "\r\n\nq", {lf, "q"}},
        {"LF then LFs", lf + "\n\n\nq", {lf, "q"}},
        {"LF then other", lf + "q", {lf, "q"}},
        {"LF then space", lf + " q", {lf, " q"}},
        // Any other 255th byte.
        {"comma", x(254) + ",,q", {x(254) + ",", ",q"}},
        {"comma then space", x(254) + ", z\r\n", {x(254) + ",", " z"}},
        {"letter then LF", x(255) + "\n\nq", {x(255), "\n\nq"}},
        {"letter then space", x(255) + " q", {x(255), " q"}},
    };
  }();
  return cases;
}

}  // namespace rt::test
