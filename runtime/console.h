// The 25x80 text screen: a model that the layout rules hold on (cells,
// cursor, pending wrap, the reserved bottom row), drawn as it changes on
// the program's standard output.
//
// Drawing: every byte goes out as the UTF-8 form of its code page 437
// glyph (0 as a space), so no byte of a text ever reaches the terminal as
// a control. Each move of the cursor down to a new row, by a wrap or a
// newLine, writes a line end: LF on a stream, CR LF on a terminal; a
// pending wrap writes its line end only when the scroll is made. Clearing
// writes ESC [ H ESC [ 2 J on a terminal and nothing on a stream. On a
// terminal the blanks that end a row (the space and byte 0, which show
// nothing, and no colour is ever sent) are not written: they are held back
// until something shown follows on the row, and dropped at its line end,
// so the screen on 80 columns is the same and a narrower terminal keeps
// one row for each. A stream gets every byte. Output is
// buffered and written when the buffer fills and at handBack; a failed
// write is dropped.
//
// Every cell has the one attribute nothing changes, light grey on black,
// so the cells hold bytes only and no colour is ever sent: the terminal's
// own colours stand for it. The soft-key line on the bottom row is never
// shown, as nothing turns it on, so that row is always blank.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/platform.h"
#include "runtime/text.h"

namespace rt {

class Console {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  static constexpr int kScrollRows = 24;  // row 25 is kept out of scrolling

  explicit Console(Platform& os);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  Console(Console&&) = delete;
  Console& operator=(Console&&) = delete;
  ~Console() = default;

  // Taking over the screen at start: nothing is cleared, output begins at
  // the cursor, taken to be at row 1, column 1 (the terminal is not asked,
  // which could swallow keys typed ahead).
  void takeOver();
  // Handing the display back at the end: ends an unfinished row on a
  // terminal (not in the model), and writes out what is buffered.
  void handBack();

  // The line is never shown, so there is nothing to blank: the programs'
  // call leaves the screen as it is. An operation of the screen, called on
  // it like the others.
  void softKeyLineOff() {}  // NOLINT(readability-convert-member-functions-to-static)
  void clearScreen();
  // Writes a text at the cursor with the fit test of a whole row.
  void writeText(const Text& text);
  // Writes bytes at the cursor without the fit test (the error report).
  void writeBytes(std::string_view bytes);
  void newLine();

  // Whether the output handed back ends inside a row, with no line end
  // after its last byte: a stream's (a terminal's row is ended at the end).
  [[nodiscard]] bool endedInARow() const { return !terminal_ && (pendingWrap_ || column_ > 1); }

  // The model, for tests.
  [[nodiscard]] int cursorRow() const { return row_; }
  [[nodiscard]] int cursorColumn() const { return pendingWrap_ ? 0 : column_; }
  [[nodiscard]] bool pendingWrap() const { return pendingWrap_; }
  // The byte shown at row, column (both from 1), as written: byte 0 stays
  // 0 though it shows blank. 0 outside the screen.
  [[nodiscard]] unsigned char cell(int row, int column) const;
  // The bytes of one row, 80 of them; empty outside the screen.
  [[nodiscard]] std::string_view rowText(int row) const;

 private:
  using Row = std::array<char, kColumns>;

  Row& rowAt(int row);
  [[nodiscard]] const Row* findRow(int row) const;
  // Blanks every row; the cursor goes to row 1, column 1.
  void blankAndHome();
  // To column 1 of the next row with its line end; false on row 24.
  bool moveDown();
  // Puts the bytes at the cursor, wrapping at the last column.
  void put(std::string_view bytes);
  void scroll();
  void emit(std::string_view bytes);
  void emitLineEnd();
  void emitHeldBlanks();
  void flush();

  Platform& os_;
  bool terminal_ = false;
  // Rows 1 to 24 in a ring, so a scroll moves no bytes; row 25 apart.
  std::array<Row, kScrollRows> scrollRows_{};
  Row bottomRow_{};
  int top_ = 0;  // index in scrollRows_ of screen row 1
  int row_ = 1;
  int column_ = 1;  // 81 while a wrap is pending
  bool pendingWrap_ = false;
  // Blanks at the end of the current row not yet written (a terminal's).
  std::size_t heldBlanks_ = 0;
  std::size_t buffered_ = 0;
  // Left uncleared: only the bytes written into it are ever read, and the
  // pages a short output never reaches are then never touched.
  std::array<char, 16384> buffer_;
};

}  // namespace rt
