#include "runtime/channels.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "runtime/os_errors.h"

namespace rt {

Channel* ChannelTable::find(std::int16_t number) const {
  for (const auto& channel : open_) {
    if (channel->number == number) return channel.get();
  }
  return nullptr;
}

Channel& ChannelTable::add(std::unique_ptr<Channel> channel) {
  open_.push_back(std::move(channel));
  return *open_.back();
}

std::unique_ptr<Channel> ChannelTable::take(std::int16_t number) {
  const auto it = std::find_if(open_.begin(), open_.end(),
                               [number](const auto& channel) { return channel->number == number; });
  if (it == open_.end()) return nullptr;
  std::unique_ptr<Channel> channel = std::move(*it);
  open_.erase(it);
  return channel;
}

Channel& openChannelOrRaise(ChannelTable& table, std::int16_t number, const Where& where) {
  Channel* channel = table.find(number);
  if (channel == nullptr) raise(err::kBadChannel, where);
  return *channel;
}

Text TextVariable::value() const {
  if (table_ == nullptr) return text_;
  const Channel* channel = table_->find(channel_);
  if (channel == nullptr || channel->recordBuffer.size() < offset_ + width_) return {};
  const auto* start = channel->recordBuffer.data() + offset_;
  return {reinterpret_cast<const char*>(start), width_};
}

void TextVariable::assign(Text text) {
  table_ = nullptr;
  text_ = std::move(text);
}

namespace {

constexpr std::size_t kMaxNameLength = 255;
constexpr std::size_t kAppendScan = 256;

// Opens the file for the mode; a missing file is created empty in every
// mode but Input.
void openFile(ChannelTable& table, Channel& channel, const Where& where) {
  Platform& os = table.os();
  int rc = 0;
  switch (channel.mode) {
    case Mode::Output: rc = os.open(channel.name, FileAccess::CreateAnew, channel.fd); break;
    case Mode::Input: rc = os.open(channel.name, FileAccess::Read, channel.fd); break;
    case Mode::Append:
    case Mode::Random:
    case Mode::Binary:
      rc = os.open(channel.name, FileAccess::ReadWrite, channel.fd);
      if (rc != 0 && errorFromErrno(rc) == err::kFileNotFound) {
        rc = os.open(channel.name, FileAccess::CreateEmpty, channel.fd);
      }
      break;
  }
  if (rc != 0) {
    channel.fd = -1;
    raiseFileError(os, rc, channel.name, where);
  }
}

[[noreturn]] void raiseFor(ChannelTable& table, const Channel& channel, int rc,
                           const Where& where) {
  raiseFileError(table.os(), rc, channel.name, where);
}

void placeAtAppendPoint(ChannelTable& table, Channel& channel, const Where& where) {
  Platform& os = table.os();
  std::uint64_t length = 0;
  if (const int rc = os.size(channel.fd, length); rc != 0) raiseFor(table, channel, rc, where);
  const std::uint64_t from = length > kAppendScan ? length - kAppendScan : 0;
  std::array<unsigned char, kAppendScan> tail{};
  std::size_t got = 0;
  if (const int rc = os.readAt(channel.fd, from, tail.data(), length - from, got); rc != 0) {
    raiseFor(table, channel, rc, where);
  }
  const auto* mark = std::find(tail.data(), tail.data() + got, 26);
  channel.writeOffset = from + static_cast<std::uint64_t>(mark - tail.data());
  if (const int rc = os.seek(channel.fd, channel.writeOffset); rc != 0) {
    raiseFor(table, channel, rc, where);
  }
}

void place(ChannelTable& table, Channel& channel, const Where& where) {
  Platform& os = table.os();
  switch (channel.mode) {
    case Mode::Random:
    case Mode::Output: break;
    case Mode::Input: {
      if (const int rc = os.size(channel.fd, channel.fileLength); rc != 0) {
        raiseFor(table, channel, rc, where);
      }
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(kReadAheadBlock, channel.fileLength));
      if (want > 0) {
        if (const int rc = os.read(channel.fd, channel.block.data(), want, channel.blockLength);
            rc != 0) {
          raiseFor(table, channel, rc, where);
        }
      }
      channel.fileOffset = channel.blockLength;
      break;
    }
    case Mode::Append: placeAtAppendPoint(table, channel, where); break;
    case Mode::Binary:
      if (const int rc = os.size(channel.fd, channel.fileLength); rc != 0) {
        raiseFor(table, channel, rc, where);
      }
      break;
  }
}

std::optional<Mode> modeFor(const Text& modeText) {
  if (modeText.empty()) return std::nullopt;
  switch (modeText.front()) {
    case 'I':
    case 'i': return Mode::Input;
    case 'O':
    case 'o': return Mode::Output;
    case 'A':
    case 'a': return Mode::Append;
    case 'R':
    case 'r': return Mode::Random;
    case 'B':
    case 'b': return Mode::Binary;
    default: return std::nullopt;
  }
}

}  // namespace

void openChannel(ChannelTable& table, std::int16_t channel, const Text& name, const Text& modeText,
                 std::int16_t length, const Where& where) {
  const std::optional<Mode> mode = modeFor(modeText);
  if (!mode) raise(err::kBadFileMode, where);

  Text upper = name.substr(0, kMaxNameLength);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // The operating system cannot take a NUL inside a name.
  if (upper.empty() || upper.find('\0') != Text::npos) raise(err::kBadFileName, where);

  if (*mode == Mode::Random && length < 1) raise(err::kIllegalCall, where);
  if (table.find(channel) != nullptr) raise(err::kChannelOpen, where);

  std::unique_ptr<Channel> made(new (std::nothrow) Channel);
  if (!made) raise(err::kOutOfMemory, where);
  made->number = channel;
  made->mode = *mode;
  made->name = std::move(upper);
  if (*mode == Mode::Random) {
    made->recordLength = length;
    try {
      made->recordBuffer.assign(static_cast<std::size_t>(length), 0);
    } catch (const std::bad_alloc&) {
      raise(err::kOutOfMemory, where);
    }
  }
  Channel& entered = table.add(std::move(made));

  try {
    openFile(table, entered, where);
    place(table, entered, where);
  } catch (const RunError&) {
    // A failed open leaves the number free and no file open behind it.
    const std::unique_ptr<Channel> failed = table.take(channel);
    if (failed->fd >= 0) table.os().close(failed->fd);
    throw;
  }
}

void openRecordFile(ChannelTable& table, std::int16_t channel, const Text& name,
                    std::int16_t recordLength, const Where& where) {
  openChannel(table, channel, name, "R", recordLength, where);
}

void openInput(ChannelTable& table, std::int16_t channel, const Text& name, std::int16_t length,
               const Where& where) {
  openChannel(table, channel, name, "I", length, where);
}

void openOutput(ChannelTable& table, std::int16_t channel, const Text& name, std::int16_t length,
                const Where& where) {
  openChannel(table, channel, name, "O", length, where);
}

std::int32_t fileLength(ChannelTable& table, std::int16_t channel, const Where& where) {
  const Channel& open = openChannelOrRaise(table, channel, where);
  std::uint64_t length = 0;
  if (const int rc = table.os().size(open.fd, length); rc != 0) raiseFor(table, open, rc, where);
  // A longer file would read as a wrong, even negative, length.
  if (length > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    raise(err::kOverflow, where);
  }
  return static_cast<std::int32_t>(length);
}

void bindField(ChannelTable& table, std::int16_t channel,
               std::initializer_list<std::pair<std::int16_t, TextVariable*>> fields,
               const Where& where) {
  const Channel& open = openChannelOrRaise(table, channel, where);
  std::size_t offset = 0;
  for (const auto& [width, variable] : fields) {
    if (width < 0) raise(err::kIllegalCall, where);
    const auto size = static_cast<std::size_t>(width);
    if (offset + size > static_cast<std::size_t>(std::max<std::int16_t>(open.recordLength, 0))) {
      raise(err::kFieldOverflow, where);
    }
    variable->text_.clear();
    variable->table_ = &table;
    variable->channel_ = channel;
    variable->offset_ = offset;
    variable->width_ = size;
    offset += size;
  }
}

void getRecord(ChannelTable& table, std::int16_t channel, std::int32_t n, const Where& where) {
  Channel& open = openChannelOrRaise(table, channel, where);
  if (open.mode != Mode::Random) raise(err::kBadChannel, where);
  const auto number = static_cast<std::uint32_t>(n);
  const auto length = static_cast<std::uint64_t>(open.recordLength);
  if (number == 0 || std::uint64_t{number} * length >= (std::uint64_t{1} << 32U)) {
    raise(err::kBadRecordNumber, where);
  }
  std::size_t got = 0;
  const int rc = table.os().readAt(open.fd, (std::uint64_t{number} - 1) * length,
                                   open.recordBuffer.data(), open.recordBuffer.size(), got);
  if (rc != 0) raiseFor(table, open, rc, where);
  std::memset(open.recordBuffer.data() + got, 0, open.recordBuffer.size() - got);
  open.lastRecordFull = got == open.recordBuffer.size();
}

void closeChannel(ChannelTable& table, std::int16_t channel, const Where& where) {
  const std::unique_ptr<Channel> closing = table.take(channel);
  if (!closing) return;
  Platform& os = table.os();
  int failure = 0;
  if (closing->mode == Mode::Append) {
    // Output writes only at the end, so only Append can leave an old tail.
    failure = os.truncate(closing->fd, closing->writeOffset);
  }
  const int closed = os.close(closing->fd);
  if (failure == 0) failure = closed;
  if (failure != 0) raiseFileError(os, failure, closing->name, where);
}

void closeAll(ChannelTable& table, const Where& where) {
  while (!table.empty()) closeChannel(table, table.mostRecent(), where);
}

}  // namespace rt
