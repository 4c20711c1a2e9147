// The console on any sequence of writeText, writeBytes, newLine,
// clearScreen and softKeyLineOff, on a terminal and on a stream. The
// output must be UTF-8 of code page 437 glyphs, with no control but the
// line ends (LF, or CR LF on a terminal) and, on a terminal, the clear
// sequence; the cursor stays on rows 1 to 24 and columns 1 to 80; and a
// terminal that runs the output shows what the console's model holds.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "runtime/console.h"
#include "runtime/glyphs.h"
#include "runtime/run_error.h"
#include "runtime/testing/test_platform.h"
#include "runtime/utf8.h"

namespace {

constexpr std::string_view kClear = "\x1b[H\x1b[2J";
constexpr int kRows = rt::Console::kScrollRows;
constexpr int kColumns = rt::Console::kColumns;

// Reads the bytes of the input in turn; zero once they run out.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  [[nodiscard]] bool empty() const { return next_ >= size_; }
  std::uint8_t byte() { return empty() ? 0 : data_[next_++]; }
  std::string text(std::size_t length) {
    const std::size_t n = std::min(length, size_ - std::min(next_, size_));
    std::string t(reinterpret_cast<const char*>(data_ + next_), n);
    next_ += n;
    return t;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t next_ = 0;
};

// The byte whose glyph is this code point; 0 stands for the blank of both
// 0 and 32, and -1 for a code point that is no glyph.
int glyphByte(char32_t c) {
  static const std::vector<int> kBytes = [] {
    std::vector<int> bytes;
    for (std::size_t b = 255; b > 0; --b) {  // 32, not 0, for the blank
      const auto point = static_cast<std::size_t>(rt::glyphs::kCodePoints[b]);
      if (point >= bytes.size()) bytes.resize(point + 1, -1);
      bytes[point] = static_cast<int>(b);
    }
    return bytes;
  }();
  return c < kBytes.size() ? kBytes[c] : -1;
}

// A terminal of 24 rows that runs the output: glyphs, CR, LF (scrolling
// at the bottom) and the clear sequence. It has no wrap of its own: the
// console writes every line end itself. Without `positions` it checks
// the bytes only: a stream has no clear, so a line of the stream can
// hold what the screen had on two.
class Terminal {
 public:
  Terminal(bool crLf, bool positions) : crLf_(crLf), positions_(positions) { clear(); }

  void run(std::string_view out) {
    std::size_t at = 0;
    while (at < out.size()) {
      if (out.substr(at, kClear.size()) == kClear) {
        FUZZ_CHECK(crLf_);
        clear();
        at += kClear.size();
        continue;
      }
      const rt::utf8::Decoded d = rt::utf8::decodeAt(out, at);
      FUZZ_CHECK(d.length > 0);
      at += d.length;
      const char32_t c = d.point;
      if (c == '\r') {
        FUZZ_CHECK(crLf_ && at < out.size() && out[at] == '\n');
        column_ = 1;
      } else if (c == '\n') {
        if (!crLf_) column_ = 1;
        FUZZ_CHECK(column_ == 1 || !positions_);
        if (row_ == kRows) {
          for (std::size_t r = 1; r < cells_.size(); ++r) cells_[r - 1] = cells_[r];
          cells_.back().fill(' ');
        } else {
          ++row_;
        }
      } else {
        // No control, C0, DEL or C1, reaches the terminal.
        FUZZ_CHECK(c >= 0x20 && c != 0x7F && (c < 0x80 || c > 0x9F));
        const int b = glyphByte(c);
        FUZZ_CHECK(b >= 0);
        if (!positions_) continue;
        FUZZ_CHECK(column_ <= kColumns);
        cellAt(row_, column_) = static_cast<char>(b);
        ++column_;
      }
    }
  }

  [[nodiscard]] int row() const { return row_; }
  [[nodiscard]] int column() const { return column_; }
  [[nodiscard]] unsigned char cell(int row, int column) const {
    return static_cast<unsigned char>(
        cells_[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)]);
  }

 private:
  char& cellAt(int row, int column) {
    return cells_[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
  }

  void clear() {
    for (auto& r : cells_) r.fill(' ');
    row_ = 1;
    column_ = 1;
  }

  bool crLf_;
  bool positions_;
  std::array<std::array<char, kColumns>, kRows> cells_{};
  int row_ = 1;
  int column_ = 1;
};

void checkCursor(const rt::Console& console) {
  const int row = console.cursorRow();
  const int column = console.cursorColumn();
  FUZZ_CHECK(row >= 1 && row <= kRows);
  if (console.pendingWrap()) {
    FUZZ_CHECK(row == kRows && column == 0);
  } else {
    FUZZ_CHECK(column >= 1 && column <= kColumns);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  rt::TestPlatform os;
  os.terminal = (in.byte() & 1U) != 0;
  bool cleared = false;
  try {
    rt::Console console(os);
    console.takeOver();
    checkCursor(console);
    while (!in.empty()) {
      const std::uint8_t op = in.byte();
      switch (op % 8) {
        case 0:
        case 1:
        case 2:
        case 3: {
          // Long texts too: up to 511 bytes.
          const std::size_t length = in.byte() + ((op & 0x80U) != 0 ? 256U : 0U);
          console.writeText(in.text(length));
          break;
        }
        case 4:
        case 5: console.newLine(); break;
        case 6:
          console.clearScreen();
          cleared = true;
          break;
        default:
          if ((op & 8U) != 0) {
            console.softKeyLineOff();
          } else {
            console.writeBytes(in.text(in.byte() % 32U));
          }
          break;
      }
      checkCursor(console);
    }
    // On a terminal, a row left unfinished is ended at the hand-back, so the
    // shell's prompt starts a row of its own; the model stays where it was.
    // So is a full row whose last blanks were held back: its line end stands
    // for them, as the terminal's cursor stopped short of the last column.
    const bool heldBlanks = console.pendingWrap() && (console.cell(kRows, kColumns) == 0 ||
                                                      console.cell(kRows, kColumns) == ' ');
    const bool rowEnded =
        os.terminal && ((!console.pendingWrap() && console.cursorColumn() > 1) || heldBlanks);
    console.handBack();

    // A stream has no clear: its picture is only the model's while no
    // clear was made.
    if (os.terminal || !cleared) {
      Terminal terminal(os.terminal, true);
      terminal.run(os.output);
      // The line end of the hand-back scrolls the terminal when the cursor
      // stood on the last row.
      const int scrolled = rowEnded && console.cursorRow() == kRows ? 1 : 0;
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kColumns; ++c) {
          const unsigned char model = r + scrolled <= kRows ? console.cell(r + scrolled, c) : 0;
          FUZZ_CHECK(terminal.cell(r, c) == (model == 0 ? ' ' : model));
        }
      }
      if (rowEnded) {
        FUZZ_CHECK(terminal.row() == console.cursorRow() + 1 - scrolled);
        FUZZ_CHECK(terminal.column() == 1);
      } else {
        FUZZ_CHECK(terminal.row() == console.cursorRow());
        FUZZ_CHECK(terminal.column() ==
                   (console.pendingWrap() ? kColumns + 1 : console.cursorColumn()));
      }
    } else {
      Terminal(false, false).run(os.output);
    }
    // The bottom row is reserved and nothing writes there.
    for (int c = 1; c <= kColumns; ++c) FUZZ_CHECK(console.cell(rt::Console::kRows, c) == ' ');
  } catch (const rt::RunError&) {
    fuzz::fail("the console raised an error", __FILE__, __LINE__);
  }
  return 0;
}
