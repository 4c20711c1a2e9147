// What may reach a terminal as it stands: the code points that show as a
// mark of their own. Everything else (controls, format and direction marks,
// private use, unassigned points) is written as U+XXXX, so a file's bytes
// can neither act on the terminal nor hide what follows them.
#pragma once

#include <string>
#include <string_view>

namespace quoteprep {

bool printable(char32_t point);

// "U+" and four to six hexadecimal digits.
std::string codePointName(char32_t point);

// The UTF-8 text with every code point that is not printable written as
// U+XXXX; line ends are kept, and a byte that is not UTF-8 is written \xHH.
std::string escaped(std::string_view utf8);

}  // namespace quoteprep
