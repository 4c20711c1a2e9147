// Files by channel number: the channel table, opening and closing, and
// fixed-length records read by number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "runtime/platform.h"
#include "runtime/run_error.h"
#include "runtime/text.h"

namespace rt {

enum class Mode { Input, Output, Append, Random, Binary };

inline constexpr std::size_t kReadAheadBlock = 128;

struct Channel {
  std::int16_t number = 0;
  Mode mode = Mode::Input;
  int fd = -1;
  std::string name;  // as opened, for error classification

  // Random.
  std::int16_t recordLength = 0;
  std::vector<unsigned char> recordBuffer;
  bool lastRecordFull = false;

  // Input: the block read ahead and the next unread byte in it.
  std::array<unsigned char, kReadAheadBlock> block{};
  std::size_t blockLength = 0;
  std::size_t blockNext = 0;
  std::uint64_t fileOffset = 0;  // of the byte after the block
  std::uint64_t fileLength = 0;  // noted at open

  // Output, Append: where the next byte goes.
  std::uint64_t writeOffset = 0;
};

class ChannelTable {
 public:
  explicit ChannelTable(Platform& os) : os_(os) {}

  [[nodiscard]] Platform& os() const { return os_; }
  // The open channel with this number, or nullptr.
  [[nodiscard]] Channel* find(std::int16_t number) const;
  [[nodiscard]] bool empty() const { return open_.empty(); }

  // Used by openChannel and closeChannel only.
  Channel& add(std::unique_ptr<Channel> channel);
  std::unique_ptr<Channel> take(std::int16_t number);
  [[nodiscard]] std::int16_t mostRecent() const { return open_.back()->number; }

 private:
  Platform& os_;
  std::vector<std::unique_ptr<Channel>> open_;  // most recently opened last
};

// The open channel with this number; 52 when it is not open.
Channel& openChannelOrRaise(ChannelTable& table, std::int16_t number,
                            const Where& where = Where::current());

// A text variable that bindField can make a view of a record field: while
// bound it reads as the field's bytes at that moment. Assigning a text
// unbinds it.
class TextVariable {
 public:
  TextVariable() = default;
  explicit TextVariable(Text text) : text_(std::move(text)) {}

  // The text it holds; a field whose channel has been closed reads empty.
  [[nodiscard]] Text value() const;
  void assign(Text text);

 private:
  friend void bindField(ChannelTable& table, std::int16_t channel,
                        std::initializer_list<std::pair<std::int16_t, TextVariable*>> fields,
                        const Where& where);

  Text text_;
  const ChannelTable* table_ = nullptr;
  std::int16_t channel_ = 0;
  std::size_t offset_ = 0;
  std::size_t width_ = 0;
};

// Opens `name` (upper-cased, first 255 bytes) on the channel in the mode
// the first character of modeText selects. `length` is the record length
// in mode Random and is not looked at otherwise.
void openChannel(ChannelTable& table, std::int16_t channel, const Text& name, const Text& modeText,
                 std::int16_t length, const Where& where = Where::current());
void openRecordFile(ChannelTable& table, std::int16_t channel, const Text& name,
                    std::int16_t recordLength, const Where& where = Where::current());
void openInput(ChannelTable& table, std::int16_t channel, const Text& name, std::int16_t length,
               const Where& where = Where::current());
void openOutput(ChannelTable& table, std::int16_t channel, const Text& name, std::int16_t length,
                const Where& where = Where::current());

// The file's length in bytes now; 6 when it does not fit 32 bits.
std::int32_t fileLength(ChannelTable& table, std::int16_t channel,
                        const Where& where = Where::current());

// Binds (width, variable) pairs to consecutive fields from byte 1.
void bindField(ChannelTable& table, std::int16_t channel,
               std::initializer_list<std::pair<std::int16_t, TextVariable*>> fields,
               const Where& where = Where::current());

// Reads record n (from 1); bytes beyond the end of the file read as zero.
void getRecord(ChannelTable& table, std::int16_t channel, std::int32_t n,
               const Where& where = Where::current());

// Does nothing for a channel that is not open; the number is free after
// it, failed or not.
void closeChannel(ChannelTable& table, std::int16_t channel, const Where& where = Where::current());
// Closes the most recently opened first; stops at the first failure.
void closeAll(ChannelTable& table, const Where& where = Where::current());

}  // namespace rt
