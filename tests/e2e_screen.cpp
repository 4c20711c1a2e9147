#include "tests/e2e_screen.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace e2e {

namespace {

// The colours and attributes in force, by the number of the one they
// belong to (1 bold, 4 underline, 38 foreground, ...), each with the
// parameters that set it.
using Rendition = std::map<int, std::string>;

std::vector<std::string> splitOn(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

int numberIn(const std::string& text) {
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// An extended colour (38, 48, 58) as "N;5;I" or "N;2;R;G;B", from the
// colon form in one parameter or the semicolon form over several.
std::string extendedColour(int which, const std::vector<std::string>& params, std::size_t& i) {
  std::vector<std::string> words = splitOn(params[i], ':');
  if (words.size() == 1) {
    words.clear();
    words.push_back(params[i]);
    const std::size_t more = i + 1 < params.size() && params[i + 1] == "2" ? 4 : 2;
    for (std::size_t k = 1; k <= more && i + 1 < params.size(); ++k) words.push_back(params[++i]);
  } else if (words.size() == 6 && words[1] == "2") {
    words.erase(words.begin() + 2);  // the colour space, left empty
  }
  std::string colour = std::to_string(which);
  for (std::size_t k = 1; k < words.size(); ++k) colour += ";" + words[k];
  return colour;
}

void applyRendition(Rendition& in, const std::string& sequence) {
  const std::vector<std::string> params = splitOn(sequence, ';');
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::string& param = params[i];
    const int code = numberIn(splitOn(param, ':')[0]);
    if (code < 0) continue;  // not a parameter tmux writes
    if (code == 0) {
      in.clear();
    } else if (code == 38 || code == 48 || code == 58) {
      in[code] = extendedColour(code, params, i);
    } else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97)) {
      in[38] = param;
    } else if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107)) {
      in[48] = param;
    } else if (code == 39 || code == 49 || code == 59) {
      in.erase(code - 1);
    } else if (code == 4) {
      if (param == "4:0") {
        in.erase(4);
      } else {
        in[4] = param == "4:1" ? "4" : param;
      }
    } else if (code == 21) {
      in[4] = "4:2";
    } else if (code == 22) {
      in.erase(1);
      in.erase(2);
    } else if (code >= 23 && code <= 29 && code != 26) {
      in.erase(code - 20);
      if (code == 25) in.erase(6);  // rapid blink too
    } else if (code == 55) {
      in.erase(53);
    } else {
      in[code] = param;
    }
  }
}

std::string renditionText(const Rendition& in) {
  std::string text;
  for (const auto& [code, params] : in) text += (text.empty() ? "" : ";") + params;
  return text;
}

// One cell of a row: what sets it apart besides its glyph (escapes other
// than colours and attributes, kept as written), its rendition and glyph.
struct Cell {
  std::string escapes;
  std::string rendition;
  std::string glyph;
};

// The length of the escape sequence at `at` (an ESC): a control sequence
// up to its final byte, an operating-system command up to BEL or ST, or
// ESC and one byte.
std::size_t escapeLength(const std::string& row, std::size_t at) {
  std::size_t end = at + 1;
  if (end >= row.size()) return 1;
  if (row[end] == '[') {
    ++end;
    while (end < row.size() && (row[end] < 0x40 || row[end] > 0x7E)) ++end;
    return std::min(end + 1, row.size()) - at;
  }
  if (row[end] == ']') {
    while (++end < row.size()) {
      if (row[end] == '\a') return end + 1 - at;
      if (row[end] == '\x1b' && end + 1 < row.size() && row[end + 1] == '\\') return end + 2 - at;
    }
    return row.size() - at;
  }
  return 2;
}

std::vector<Cell> cellsOf(const std::string& row) {
  std::vector<Cell> cells;
  Rendition in;
  std::string escapes;
  for (std::size_t i = 0; i < row.size();) {
    if (row[i] == '\x1b') {
      const std::size_t length = escapeLength(row, i);
      const std::string sequence = row.substr(i, length);
      if (length >= 3 && sequence[1] == '[' && sequence.back() == 'm') {
        applyRendition(in, sequence.substr(2, length - 3));
      } else {
        escapes += sequence;
      }
      i += length;
      continue;
    }
    // A glyph is one UTF-8 sequence: a byte and the continuation bytes after it.
    std::size_t end = i + 1;
    while (end < row.size() && (static_cast<unsigned char>(row[end]) & 0xC0U) == 0x80U) ++end;
    cells.push_back({std::exchange(escapes, {}), renditionText(in), row.substr(i, end - i)});
    i = end;
  }
  if (!escapes.empty()) cells.push_back({escapes, renditionText(in), ""});
  return cells;
}

}  // namespace

std::string seenRow(const std::string& captured) {
  std::vector<Cell> cells = cellsOf(captured);
  while (!cells.empty() && cells.back().glyph == " " && cells.back().escapes.empty() &&
         cells.back().rendition.empty()) {
    cells.pop_back();
  }
  std::string row;
  std::string in;
  for (const Cell& cell : cells) {
    if (cell.rendition != in) {
      if (cell.rendition.empty()) {
        row += "\x1b[0m";
      } else {
        row += std::string("\x1b[") + (in.empty() ? "" : "0;") + cell.rendition + "m";
      }
      in = cell.rendition;
    }
    row += cell.escapes + cell.glyph;
  }
  if (!in.empty()) row += "\x1b[0m";
  return row;
}

}  // namespace e2e
