// Files by channel number: the channel table, opening and closing, and
// fixed-length records read by number.
//
// Each open channel owns its file and the state of its mode, each piece in
// one small type that alone changes it: the block read ahead on an Input
// channel, the record buffer of a Random one, the write position of an
// Output or Append one. Lines (lines.h) go through their interfaces only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/file_objects.h"
#include "runtime/os_errors.h"
#include "runtime/platform.h"
#include "runtime/run_error.h"
#include "runtime/text.h"

namespace rt {

// Binary is the mode of the letter B, which openChannel takes: the file is
// opened for reading and writing (created when missing) and its length
// noted; the programs never open it, and lines refuse it (54).
enum class Mode { Input, Output, Append, Random, Binary };

inline constexpr std::size_t kReadAheadBlock = 128;
// The end of the data in a text file, and where Append starts writing.
inline constexpr unsigned char kCtrlZ = 26;

// A stale handle (a name found in a cache, its file replaced on another
// host of a network file system): reads the directory of `path`, which
// asks the server for its names and the files they hold now, and the
// caches take them in, so the next find of the name reaches the new file.
// A second lookup alone gets the cached handle again.
void lookUpNamesAgain(Platform& os, const std::string& path);

// Whether the listing of the directory of `path` names it. The listing
// comes from the server, where a look at the name may be a cache's (a FUSE
// client keeps a name another host removed or renamed away for up to its
// entry timeout). True when the directory cannot be listed: nothing is
// known then.
bool listedByItsDirectory(Platform& os, const std::string& path);

// The file of an open channel, read at offsets by whatever reads it so (a
// look at the very file that a channel reads, its place left alone), with
// the calls its modes make besides. Every refusal is classified against
// the name it was opened by.
class ChannelFile : public RandomAccessFile {
 public:
  ChannelFile(Platform& os, std::string name) : RandomAccessFile(os, std::move(name)) {}

  // The descriptor, for the runtime's own calls on the file (the replace's
  // lease and access); -1 when it is not open.
  [[nodiscard]] int fd() const { return descriptor(); }

  // 0, or the refusal; the file stays closed after one.
  [[nodiscard]] int open(FileAccess access);
  // Makes it anew for writing: this process's own, private and locked
  // (Platform::createPrivate).
  [[nodiscard]] int openPrivate();
  // Flushes what the file holds to the disk itself.
  void sync(const Where& where) const;
  // Which file it is, and whose.
  [[nodiscard]] FileInfo info(const Where& where) const;
  // Cuts the file to no bytes.
  void makeEmpty(const Where& where) const;
};

// The block read ahead on an Input channel and the next unread byte in it.
// It alone reads the file: at the start, and each time the block is used up.
// It knows bytes only; what they mean is the line rules' business.
class InputBlock {
 public:
  explicit InputBlock(const ChannelFile& file) : file_(file) {}

  // Notes the file's status, whose length marks the end, and reads the
  // first block.
  void start(const Where& where);

  // The status noted at the start: what the file was when its length was
  // taken, so a change after it is seen against it.
  [[nodiscard]] const FileInfo& startedAs() const { return startedAs_; }

  // The unread bytes of the block; when none is left, those of the next
  // block. Empty at the end of the file.
  std::span<const unsigned char> unread(const Where& where) {
    if (next_ == length_ && !fill(where)) return {};
    return {block_.data() + next_, length_ - next_};
  }

  // The next unread byte, or -1 at the end of the file. Consumes nothing.
  int peek(const Where& where) {
    if (next_ == length_ && !fill(where)) return -1;
    return block_[next_];
  }

  // Consumes `count` of the bytes that unread or peek has shown.
  void skip(std::size_t count = 1) { next_ += count; }

 private:
  // Reads the next block into the used-up one; false at the end of the
  // file. The length noted at the start marks the end, so the last block
  // needs no further read to find it. A failed read changes nothing.
  bool fill(const Where& where);

  const ChannelFile& file_;
  std::array<unsigned char, kReadAheadBlock> block_{};
  std::size_t length_ = 0;
  std::size_t next_ = 0;
  std::uint64_t fileOffset_ = 0;  // of the byte after the block
  std::uint64_t fileLength_ = 0;  // noted at the start
  FileInfo startedAs_;
};

// The record last read on a Random channel, and whether it came whole.
class RecordBuffer {
 public:
  // Throws std::bad_alloc when there is no memory for the record.
  RecordBuffer(const ChannelFile& file, std::int16_t length);

  [[nodiscard]] std::int16_t length() const { return length_; }

  // Reads record n (from 1, and n × length below 2^32); bytes beyond the end
  // of the file read as zero.
  void read(std::uint32_t n, const Where& where);

  // Whether the last read found every byte of its record; false before the
  // first read.
  [[nodiscard]] bool lastFull() const { return lastFull_; }
  // How many of the last record's bytes came from the file.
  [[nodiscard]] std::size_t lastRead() const { return lastRead_; }

  // `width` bytes from `offset`, which lie within the record.
  [[nodiscard]] std::string_view bytes(std::size_t offset, std::size_t width) const {
    return {reinterpret_cast<const char*>(bytes_.data() + offset), width};
  }

 private:
  const ChannelFile& file_;
  std::int16_t length_;
  std::vector<unsigned char> bytes_;
  bool lastFull_ = false;
  std::size_t lastRead_ = 0;
};

// Where the next byte goes on an Output or Append channel: the end of what
// the channel has written. Only its writes move it, and the close cuts the
// file there.
class WritePosition {
 public:
  explicit WritePosition(const ChannelFile& file) : file_(file) {}

  // Append: at the first Ctrl-Z among the file's last 256 bytes (all its
  // bytes if it is shorter), or at its end if there is none there.
  void placeAtAppendPoint(const Where& where);

  // Hands the bytes to the file system in one write. The position moves
  // past what was stored, also when the write is refused: that stays in the
  // file.
  void write(const unsigned char* data, std::size_t count, const Where& where);
  // Sets what was written on its way to the disk, without waiting
  // (Platform::startWriteback).
  void startWriteback() const;

  // Cuts off the part of an old tail that the writes did not cover; only an
  // Append channel can have one. 0 or the refusal.
  [[nodiscard]] int cutOffTail() const;

 private:
  const ChannelFile& file_;
  std::uint64_t offset_ = 0;
  bool mayHaveTail_ = false;
};

// One open file by its channel number.
class Channel {
 public:
  // The channel with the state of its mode, its file not yet open.
  // `recordLength` counts in mode Random only. Throws std::bad_alloc when
  // there is no memory for the record buffer.
  Channel(Platform& os, std::int16_t number, Mode mode, std::string name,
          std::int16_t recordLength);
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  Channel(Channel&&) = delete;  // the mode's state refers to the file
  Channel& operator=(Channel&&) = delete;
  ~Channel() = default;

  [[nodiscard]] std::int16_t number() const { return number_; }
  [[nodiscard]] Mode mode() const { return mode_; }
  [[nodiscard]] ChannelFile& file() { return file_; }
  [[nodiscard]] const ChannelFile& file() const { return file_; }

  // The state of the channel's mode; nullptr on a channel of another mode.
  [[nodiscard]] InputBlock* input() { return std::get_if<InputBlock>(&state_); }
  [[nodiscard]] RecordBuffer* records() { return std::get_if<RecordBuffer>(&state_); }
  [[nodiscard]] const RecordBuffer* records() const { return std::get_if<RecordBuffer>(&state_); }
  [[nodiscard]] WritePosition* output() { return std::get_if<WritePosition>(&state_); }

 private:
  std::int16_t number_;
  Mode mode_;
  ChannelFile file_;
  std::variant<std::monostate, InputBlock, RecordBuffer, WritePosition> state_;
};

class ChannelTable {
 public:
  explicit ChannelTable(Platform& os) : os_(os) {}

  [[nodiscard]] Platform& os() const { return os_; }
  // The open channel with this number, or nullptr.
  [[nodiscard]] Channel* find(std::int16_t number) const;
  [[nodiscard]] bool empty() const { return open_.empty(); }

  // Whether an open channel other than `except` reaches that file.
  [[nodiscard]] bool reaches(const FileInfo& file, const Channel& except, const Where& where) const;

  [[nodiscard]] std::int16_t mostRecent() const { return open_.back()->number(); }

 private:
  // Only the opening and the closing of a channel add and take one.
  friend struct ChannelTableEdits;
  Channel& add(std::unique_ptr<Channel> channel);
  std::unique_ptr<Channel> take(std::int16_t number);

  Platform& os_;
  std::vector<std::unique_ptr<Channel>> open_;  // most recently opened last
};

// The open channel with this number; 52 when it is not open.
Channel& findOpenChannel(ChannelTable& table, std::int16_t number,
                         const Where& where = Where::current());

// A text variable that bindField can make a view of a record field: while
// bound it reads as the field's bytes at that moment. Assigning a text
// unbinds it.
class TextVariable {
 public:
  TextVariable() = default;
  explicit TextVariable(Text text) : text_(std::move(text)) {}

  // The text it holds; a field whose channel has been closed reads empty.
  [[nodiscard]] Text value() const { return Text(view()); }
  // The same bytes in place, until the variable or its record changes.
  [[nodiscard]] std::string_view view() const;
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
void openInput(ChannelTable& table, std::int16_t channel, const Text& name,
               const Where& where = Where::current());
// openInput of the file the name itself holds, never through a symbolic
// link: a link there is 75, whatever it points to.
void openInputNoFollow(ChannelTable& table, std::int16_t channel, const Text& name,
                       const Where& where = Where::current());
// A file with a second name, like one reached through a symbolic link, is
// 75 and stays as it was: it could be any file the user may write.
void openOutput(ChannelTable& table, std::int16_t channel, const Text& name,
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

// openOutput on a new file of this process's own: made exclusively (58
// when the name is taken, whatever it names), private (0600 at most) and
// locked against every other process (Platform::createPrivate).
void openPrivateOutput(ChannelTable& table, std::int16_t channel, const Text& name,
                       const Where& where = Where::current());

// The status of an Input channel's file when its length was taken at the
// open: the baseline against which a later change is seen.
FileInfo inputBaseline(ChannelTable& table, std::int16_t channel,
                       const Where& where = Where::current());

// Which file the channel's file is, whose, and its size and change time.
FileInfo channelFileInfo(ChannelTable& table, std::int16_t channel,
                         const Where& where = Where::current());

// How many bytes of the record last read by getRecord came from the file;
// the rest read as zero.
std::size_t recordBytesRead(ChannelTable& table, std::int16_t channel,
                            const Where& where = Where::current());

// Flushes what the channel's file holds to the disk itself.
void syncChannel(ChannelTable& table, std::int16_t channel, const Where& where = Where::current());

// Does nothing for a channel that is not open; the number is free after
// it, failed or not.
void closeChannel(ChannelTable& table, std::int16_t channel, const Where& where = Where::current());
// Closes the most recently opened first; stops at the first failure.
void closeAll(ChannelTable& table, const Where& where = Where::current());

}  // namespace rt
