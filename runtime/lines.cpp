#include "runtime/lines.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "runtime/os_errors.h"

namespace rt {
namespace {

constexpr unsigned char kCr = 13;
constexpr unsigned char kLf = 10;
constexpr std::size_t kMaxDeleteName = 256;
constexpr std::size_t kMaxRenameName = 127;
constexpr std::array<unsigned char, 2> kLineEnd{kCr, kLf};

// Hands out the bytes of an Input channel's read-ahead block, reading the
// next block when it is used up.
class Reader {
 public:
  Reader(Platform& os, Channel& channel, const Where& where)
      : os_(os), channel_(channel), where_(where) {}

  // Reads the next block into an empty read-ahead; false at the end of the
  // file. The length noted at open marks the end, so the last block needs
  // no further read to find it.
  bool refill() {
    Channel& ch = channel_;
    if (ch.fileOffset >= ch.fileLength) return false;
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(kReadAheadBlock, ch.fileLength - ch.fileOffset));
    std::size_t got = 0;
    if (const int rc = os_.read(ch.fd, ch.block.data(), want, got); rc != 0) {
      raiseFileError(os_, rc, ch.name, where_);
    }
    ch.blockLength = got;
    ch.blockNext = 0;
    ch.fileOffset += got;
    // The file has shrunk since the open: its end is here now.
    if (got == 0) ch.fileLength = ch.fileOffset;
    return got != 0;
  }

  // The next unread byte, or -1 at the end of the data (a Ctrl-Z or no byte
  // left). Consumes nothing.
  int peek() {
    if (channel_.blockNext == channel_.blockLength && !refill()) return -1;
    const unsigned char c = channel_.block[channel_.blockNext];
    return c == kCtrlZ ? -1 : c;
  }

  // Consumes the byte that peek returned.
  void skip() { ++channel_.blockNext; }

  void skipLfs() {
    while (peek() == kLf) skip();
  }

  // A CR or an LF, if one comes next, with every LF after it.
  void skipLineEnd() {
    const int c = peek();
    if (c == kCr || c == kLf) {
      skip();
      skipLfs();
    }
  }

 private:
  Platform& os_;
  Channel& channel_;
  const Where& where_;
};

// What a line cut at 255 bytes consumes after its last byte: the rest of
// what looks like the line's end or the separator of a field.
void consumeAfterFullLine(Reader& in, unsigned char last) {
  switch (last) {
    case '"':
    case ' ':
    case '\t': {
      int c = in.peek();
      while (c == ' ' || c == '\t') {
        in.skip();
        c = in.peek();
      }
      if (c == ',') {
        in.skip();
      } else if (c == kCr) {
        in.skip();
        in.skipLfs();
      } else if (c == kLf) {
        in.skip();
        in.skipLineEnd();
      }
      break;
    }
    case kCr: in.skipLfs(); break;
    case kLf: in.skipLineEnd(); break;
    default: break;
  }
}

bool globMatch(std::string_view pattern, std::string_view name) {
  // Greedy with a return to the last *, so no pattern takes more than
  // pattern × name steps.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool hasWildcard(std::string_view s) {
  return s.find_first_of("?*") != std::string_view::npos;
}

// A NUL would cut the name short on its way to the operating system.
bool hasNul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

}  // namespace

Text readLine(ChannelTable& table, std::int16_t channel, const Where& where) {
  Channel& ch = openChannelOrRaise(table, channel, where);
  if (ch.mode != Mode::Input) raise(err::kBadFileMode, where);
  Reader in(table.os(), ch, where);

  std::array<unsigned char, kMaxLineLength> line{};
  std::size_t length = 0;
  bool endedByCr = false;
  bool endOfData = false;
  while (length < kMaxLineLength && !endedByCr && !endOfData) {
    if (ch.blockNext == ch.blockLength && !in.refill()) break;  // the end of the file
    std::size_t i = ch.blockNext;
    const std::size_t stop = std::min(ch.blockLength, i + (kMaxLineLength - length));
    for (; i < stop; ++i) {
      const unsigned char c = ch.block[i];
      if (c == kCtrlZ) {
        endOfData = true;  // left unread, so every later read stops here too
        break;
      }
      if (c == kCr && (length == 0 || line[length - 1] != kLf)) {
        ++i;
        endedByCr = true;
        break;
      }
      line[length++] = c;
    }
    ch.blockNext = i;
  }

  if (endedByCr) {
    in.skipLfs();
  } else if (length == kMaxLineLength) {
    consumeAfterFullLine(in, line[length - 1]);
  } else if (length == 0) {
    raise(err::kInputPastEnd, where);
  }
  return {reinterpret_cast<const char*>(line.data()), length};
}

std::int16_t atEnd(ChannelTable& table, std::int16_t channel, const Where& where) {
  Channel& ch = openChannelOrRaise(table, channel, where);
  switch (ch.mode) {
    case Mode::Input: return Reader(table.os(), ch, where).peek() < 0 ? -1 : 0;
    case Mode::Random: return ch.lastRecordFull ? 0 : -1;
    case Mode::Output:
    case Mode::Append:
    case Mode::Binary: break;
  }
  raise(err::kBadFileMode, where);
}

void writeLine(ChannelTable& table, std::int16_t channel, const Text& text, const Where& where) {
  Channel& ch = openChannelOrRaise(table, channel, where);
  if (ch.mode != Mode::Output && ch.mode != Mode::Append) raise(err::kBadFileMode, where);
  Platform& os = table.os();
  const auto put = [&](const unsigned char* data, std::size_t count) {
    std::size_t stored = 0;
    const int rc = os.write(ch.fd, data, count, stored);
    // What was stored stays in the file, so an Append channel's close must
    // not cut it off.
    ch.writeOffset += stored;
    if (rc != 0) raiseFileError(os, rc, ch.name, where);
    if (stored < count) raise(err::kDiskFull, where);
  };
  if (!text.empty()) put(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  put(kLineEnd.data(), kLineEnd.size());
}

void syncChannel(ChannelTable& table, std::int16_t channel, const Where& where) {
  const Channel& ch = openChannelOrRaise(table, channel, where);
  if (const int rc = table.os().sync(ch.fd); rc != 0)
    raiseFileError(table.os(), rc, ch.name, where);
}

void syncDirectory(Platform& os, const Text& dir, const Where& where) {
  const std::string path = dir.empty() ? std::string(".") : dir;
  if (const int rc = os.syncDirectory(path); rc != 0) raiseFileError(os, rc, path, where);
}

void deleteFile(Platform& os, const Text& name, const Where& where) {
  std::string path = name.substr(0, kMaxDeleteName);
  if (path.empty()) raise(err::kIllegalCall, where);
  if (hasNul(path)) raise(err::kBadFileName, where);
  if (path.back() == '/') path += "*.*";

  const std::size_t partStart = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
  const std::string prefix = path.substr(0, partStart);
  const std::string_view part = std::string_view(path).substr(partStart);

  if (!hasWildcard(part)) {
    PathKind kind = PathKind::Missing;
    if (const int rc = os.pathKind(path, kind); rc != 0) raiseFileError(os, rc, path, where);
    if (kind == PathKind::Missing) raiseFileError(os, ENOENT, path, where);
    if (kind == PathKind::Directory || part.front() == '.') raise(err::kFileNotFound, where);
    if (const int rc = os.remove(path); rc != 0) raiseFileError(os, rc, path, where);
    return;
  }

  std::vector<DirEntry> entries;
  if (const int rc = os.listDirectory(prefix.empty() ? std::string(".") : prefix, entries);
      rc != 0) {
    raiseFileError(os, rc, path, where);
  }
  bool matched = false;
  for (const DirEntry& entry : entries) {
    if (entry.isDirectory || entry.name.empty() || entry.name.front() == '.') continue;
    if (!wildcardMatch(part, entry.name)) continue;
    matched = true;
    const std::string victim = prefix + entry.name;
    if (const int rc = os.remove(victim); rc != 0) raiseFileError(os, rc, victim, where);
  }
  if (!matched) raise(err::kFileNotFound, where);
}

void renameFile(Platform& os, const Text& oldName, const Text& newName, const Where& where) {
  for (const Text* name : {&newName, &oldName}) {
    if (name->size() > kMaxRenameName || hasWildcard(*name) || hasNul(*name)) {
      raise(err::kBadFileName, where);
    }
  }

  if (oldName.empty()) raise(err::kFileNotFound, where);
  PathKind kind = PathKind::Missing;
  if (const int rc = os.pathKind(oldName, kind); rc != 0) raiseFileError(os, rc, oldName, where);
  if (kind == PathKind::Missing) raiseFileError(os, ENOENT, oldName, where);
  if (kind == PathKind::Directory) raise(err::kFileNotFound, where);

  // One call that refuses to replace: testing for newName first would leave
  // a moment in which another file of that name could be lost.
  switch (const int rc = os.renameNoReplace(oldName, newName); rc) {
    case 0: return;
    case EEXIST:
    case EACCES:
    case EPERM: raise(err::kFileExists, where);
    case EXDEV: raise(err::kRenameAcrossDrives, where);
    default: raiseFileError(os, rc, newName, where);
  }
}

bool wildcardMatch(std::string_view pattern, std::string_view name) {
  if (globMatch(pattern, name)) return true;
  constexpr std::string_view kAnyExtension = ".*";
  return pattern.ends_with(kAnyExtension) && name.find('.') == std::string_view::npos &&
         globMatch(pattern.substr(0, pattern.size() - kAnyExtension.size()), name);
}

}  // namespace rt
