#include "runtime/channels.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "runtime/os_errors.h"

namespace rt {
namespace {

constexpr std::size_t kMaxNameLength = 255;
constexpr std::size_t kAppendScan = 256;
// How many times an open is made when the file system says the handle it
// found the name by is stale: a replace on another host meets a few at
// most, and a server that keeps saying so is failing.
constexpr int kStaleTries = 16;
// The first tries follow at once; a client may take in the server's view a
// few milliseconds after the readdir, so the later ones wait a little, 60
// ms at most in all, which a login can spare.
constexpr int kStaleQuickTries = 4;
constexpr std::uint32_t kStalePauseMs = 5;
// The opens no login makes, quoteprep's of the quote file (one that
// follows no link) and of its work file (the create), go on past those,
// ten of 100 ms more, about a client's entry and attribute timeouts (a
// second by default): a client may keep a handle that the listing does not
// mend for that long (GlusterFS, seen after a run killed on another host).
constexpr int kPatientStaleTries = kStaleTries + 10;
constexpr std::uint32_t kPatientPauseMs = 100;

int staleTriesFor(FileAccess access) {
  return access == FileAccess::ReadNoFollow ? kPatientStaleTries : kStaleTries;
}

// The directory a name is in, and the name within it.
struct NameParts {
  std::string dir;
  std::string base;
};

NameParts splitName(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

void lookUpNamesAgain(Platform& os, const std::string& path) {
  std::vector<DirEntry> entries;
  // Only its side effect on the caches.
  (void)os.listDirectory(splitName(path).dir, entries);
}

bool listedByItsDirectory(Platform& os, const std::string& path) {
  const NameParts name = splitName(path);
  std::vector<DirEntry> entries;
  if (os.listDirectory(name.dir, entries) != 0) return true;
  return std::any_of(entries.begin(), entries.end(),
                     [&](const DirEntry& entry) { return entry.name == name.base; });
}

namespace {

// Before the next open of a name met by a stale handle, after `tries`. The
// directory is listed before every other try, and the name looked at
// afresh before the others: a client may keep naming the gone file in its
// listings (GlusterFS's read-ahead of directories), and then only the
// kernel's own look, made anew when the server calls the handle stale,
// reaches the server's file.
void beforeStaleRetry(Platform& os, const std::string& path, int tries) {
  if (tries % 2 == 1) {
    lookUpNamesAgain(os, path);
  } else {
    os.lookAfresh(path);
  }
  if (tries >= kStaleTries) {
    os.pause(kPatientPauseMs);
  } else if (tries >= kStaleQuickTries) {
    os.pause(kStalePauseMs);
  }
}

}  // namespace

int ChannelFile::open(FileAccess access) {
  int rc = openOnce(access);
  // The name looked up again reaches the file now under it, once the
  // caches hold the server's names: whichever look said it (the find, a
  // look at the file found, the open through it), the next would meet the
  // same cached handle otherwise.
  const int most = staleTriesFor(access);
  for (int tries = 1; staleHandle(rc) && tries < most; ++tries) {
    beforeStaleRetry(os(), name(), tries);
    rc = openOnce(access);
  }
  return rc;
}

namespace {

// A create refused as the name is taken, while the name is not the server's:
// the cache here still holds a name that another host's run has removed or
// renamed away since (a FUSE client's, for up to its entry timeout), which
// a create, unlike an open, takes on trust. Told by an open that finds no
// file, or by the directory's listing, which comes from the server, not
// naming it (the cached name may open the file it was renamed to).
bool takenOnlyInTheCache(Platform& os, int rc, const std::string& path) {
  if (!nameTaken(rc)) return false;
  // Never through a link: what it reaches is no run's work file. A file
  // that is not regular is looked at, never opened (see Platform::open).
  int fd = -1;
  const int open = os.open(path, FileAccess::ReadNoFollow, fd);
  if (open == 0) (void)os.close(fd);
  if (reachesNoFile(open) || staleHandle(open)) return true;
  return !listedByItsDirectory(os, path);
}

// A cached name lasts until the client's entry timeout (a second by
// default): the create is tried again for a little longer than that.
constexpr int kCachedNameTries = 15;
constexpr std::uint32_t kCachedNamePauseMs = 100;

}  // namespace

int ChannelFile::openPrivate() {
  int fd = -1;
  int rc = os().createPrivate(name(), fd);
  // The same on a create: the other host's run removed or made the name a
  // moment ago, and the cache here still holds its handle.
  for (int tries = 1; staleHandle(rc) && tries < kPatientStaleTries; ++tries) {
    beforeStaleRetry(os(), name(), tries);
    rc = os().createPrivate(name(), fd);
  }
  for (int tries = 1; takenOnlyInTheCache(os(), rc, name()) && tries < kCachedNameTries; ++tries) {
    os().pause(kCachedNamePauseMs);
    rc = os().createPrivate(name(), fd);
  }
  if (rc == 0) adopt(fd);
  return rc;
}

void ChannelFile::sync(const Where& where) const {
  if (const int rc = os().sync(fd()); rc != 0) fail(FileCall::Sync, rc, where);
}

FileInfo ChannelFile::info(const Where& where) const {
  FileInfo file;
  if (const int rc = os().fileInfo(fd(), file); rc != 0) fail(FileCall::FileInfo, rc, where);
  return file;
}

void ChannelFile::makeEmpty(const Where& where) const {
  if (const int rc = os().truncate(fd(), 0); rc != 0) fail(FileCall::Truncate, rc, where);
}

void InputBlock::start(const Where& where) {
  // One status for the length and the baseline: an append between two
  // looks would be neither read nor seen.
  startedAs_ = file_.info(where);
  fileLength_ = startedAs_.size;
  fill(where);
}

bool InputBlock::fill(const Where& where) {
  if (fileOffset_ >= fileLength_) return false;
  const auto want =
      static_cast<std::size_t>(std::min<std::uint64_t>(kReadAheadBlock, fileLength_ - fileOffset_));
  std::size_t got = 0;
  if (const int rc = file_.os().read(file_.fd(), block_.data(), want, got); rc != 0) {
    file_.fail(FileCall::Read, rc, where);
  }
  length_ = got;
  next_ = 0;
  fileOffset_ += got;
  // The file has shrunk since the start: its end is here now.
  if (got == 0) fileLength_ = fileOffset_;
  return got != 0;
}

RecordBuffer::RecordBuffer(const ChannelFile& file, std::int16_t length)
    : file_(file), length_(length), bytes_(static_cast<std::size_t>(length), 0) {}

void RecordBuffer::read(std::uint32_t n, const Where& where) {
  const std::uint64_t offset = (std::uint64_t{n} - 1) * static_cast<std::uint64_t>(length_);
  const std::size_t got = file_.readAt(offset, bytes_, where);
  std::memset(bytes_.data() + got, 0, bytes_.size() - got);
  lastFull_ = got == bytes_.size();
  lastRead_ = got;
}

void WritePosition::placeAtAppendPoint(const Where& where) {
  const std::uint64_t length = file_.size(where);
  const std::uint64_t from = length > kAppendScan ? length - kAppendScan : 0;
  std::array<unsigned char, kAppendScan> tail{};
  // At most kAppendScan bytes, so the count fits a size_t on every machine.
  const auto count = static_cast<std::size_t>(length - from);
  const std::size_t got = file_.readAt(from, std::span(tail).first(count), where);
  const auto* mark = std::find(tail.data(), tail.data() + got, kCtrlZ);
  offset_ = from + static_cast<std::uint64_t>(mark - tail.data());
  mayHaveTail_ = true;
  if (const int rc = file_.os().seek(file_.fd(), offset_); rc != 0) {
    file_.fail(FileCall::Seek, rc, where);
  }
}

void WritePosition::write(const unsigned char* data, std::size_t count, const Where& where) {
  std::size_t stored = 0;
  const int rc = file_.os().write(file_.fd(), data, count, stored);
  offset_ += stored;
  if (rc != 0) file_.fail(FileCall::Write, rc, where);
}

void WritePosition::startWriteback() const {
  file_.os().startWriteback(file_.fd());
}

int WritePosition::cutOffTail() const {
  // Output writes only at the end of an emptied file, so has no tail.
  return mayHaveTail_ ? file_.os().truncate(file_.fd(), offset_) : 0;
}

Channel::Channel(Platform& os, std::int16_t number, Mode mode, std::string name,
                 std::int16_t recordLength)
    : number_(number), mode_(mode), file_(os, std::move(name)) {
  switch (mode) {
    case Mode::Input: state_.emplace<InputBlock>(file_); break;
    case Mode::Random: state_.emplace<RecordBuffer>(file_, recordLength); break;
    case Mode::Output:
    case Mode::Append: state_.emplace<WritePosition>(file_); break;
    case Mode::Binary: break;
  }
}

Channel* ChannelTable::find(std::int16_t number) const {
  for (const auto& channel : open_) {
    if (channel->number() == number) return channel.get();
  }
  return nullptr;
}

bool ChannelTable::reaches(const FileInfo& file, const Channel& except, const Where& where) const {
  for (const std::unique_ptr<Channel>& channel : open_) {
    if (channel.get() != &except && channel->file().info(where).sameFile(file)) return true;
  }
  return false;
}

Channel& ChannelTable::add(std::unique_ptr<Channel> channel) {
  open_.push_back(std::move(channel));
  return *open_.back();
}

std::unique_ptr<Channel> ChannelTable::take(std::int16_t number) {
  const auto it = std::find_if(open_.begin(), open_.end(), [number](const auto& channel) {
    return channel->number() == number;
  });
  if (it == open_.end()) return nullptr;
  std::unique_ptr<Channel> channel = std::move(*it);
  open_.erase(it);
  return channel;
}

// The table's door for the opening and closing below.
struct ChannelTableEdits {
  static Channel& add(ChannelTable& table, std::unique_ptr<Channel> channel) {
    return table.add(std::move(channel));
  }
  static std::unique_ptr<Channel> take(ChannelTable& table, std::int16_t number) {
    return table.take(number);
  }
};

Channel& findOpenChannel(ChannelTable& table, std::int16_t number, const Where& where) {
  Channel* channel = table.find(number);
  if (channel == nullptr) raise(err::kBadChannel, where);
  return *channel;
}

std::string_view TextVariable::view() const {
  if (table_ == nullptr) return text_;
  const Channel* channel = table_->find(channel_);
  const RecordBuffer* records = channel == nullptr ? nullptr : channel->records();
  if (records == nullptr || static_cast<std::size_t>(records->length()) < offset_ + width_) {
    return {};
  }
  return records->bytes(offset_, width_);
}

void TextVariable::assign(Text text) {
  table_ = nullptr;
  text_ = std::move(text);
}

namespace {

// The forms of an open beyond its mode.
enum class OpenForm {
  Plain,
  Private,   // Output: a new file of this process's own, made exclusively
  NoFollow,  // Input: never through a symbolic link
};

// Opens the file for the mode; a missing file is created empty in every
// mode but Input, a private one made anew. 0 or the refusal.
int openFile(Channel& channel, OpenForm form) {
  ChannelFile& file = channel.file();
  switch (channel.mode()) {
    case Mode::Output:
      return form == OpenForm::Private ? file.openPrivate() : file.open(FileAccess::WriteCreate);
    case Mode::Input:
      return file.open(form == OpenForm::NoFollow ? FileAccess::ReadNoFollow : FileAccess::Read);
    case Mode::Append:
    case Mode::Random:
    case Mode::Binary: break;
  }
  // Records are only read: another user's file that this one may read but
  // not write (a site's quote file) is read as it is, where asking to write
  // it too would refuse it. The user's own read-only file is still refused.
  const int rc =
      file.open(channel.mode() == Mode::Random ? FileAccess::ReadRecords : FileAccess::ReadWrite);
  if (rc != 0 && errorFor(FileCall::Open, rc) == err::kFileNotFound) {
    return file.open(FileAccess::ReadWriteCreate);
  }
  return rc;
}

void place(Channel& channel, const Where& where) {
  switch (channel.mode()) {
    case Mode::Random:
    case Mode::Output: break;
    case Mode::Input: channel.input()->start(where); break;
    case Mode::Append: channel.output()->placeAtAppendPoint(where); break;
    // The length is noted at the open, as for Input; nothing reads it yet.
    case Mode::Binary: (void)channel.file().size(where); break;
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

namespace {

// Enters a channel for the file `name` (upper-cased, first 255 bytes).
Channel& enterChannel(ChannelTable& table, std::int16_t channel, const Text& name, Mode mode,
                      std::int16_t length, const Where& where) {
  Text upper = name.substr(0, kMaxNameLength);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // The operating system cannot take a NUL inside a name.
  if (upper.empty() || upper.find('\0') != Text::npos) raise(err::kBadFileName, where);

  if (mode == Mode::Random && length < 1) raise(err::kIllegalCall, where);
  if (table.find(channel) != nullptr) raise(err::kChannelOpen, where);

  std::unique_ptr<Channel> made;
  try {
    made = std::make_unique<Channel>(table.os(), channel, mode, std::move(upper), length);
  } catch (const std::bad_alloc&) {
    raise(err::kOutOfMemory, where);
  }
  return ChannelTableEdits::add(table, std::move(made));
}

// Frees the number of a channel whose file would not open; the number of
// the error that the refusal is.
int dropUnopened(ChannelTable& table, std::int16_t channel, int rc) {
  const std::unique_ptr<Channel> failed = ChannelTableEdits::take(table, channel);
  return fileErrorNumber(table.os(), FileCall::Open, rc, failed->file().name());
}

void openMode(ChannelTable& table, std::int16_t channel, const Text& name, Mode mode,
              std::int16_t length, const Where& where, OpenForm form = OpenForm::Plain) {
  Channel& entered = enterChannel(table, channel, name, mode, length, where);
  // A refused open, the common failure (a missing file), frees the number
  // before the error is raised, with nothing left here to undo: an error
  // caught here and raised anew would be unwound twice.
  if (const int rc = openFile(entered, form); rc != 0) {
    raise(dropUnopened(table, channel, rc), where);
  }
  try {
    if (mode == Mode::Output) {
      const FileInfo file = entered.file().info(where);
      // A file with a second name elsewhere is any file the user may write,
      // as through a symbolic link; emptying a file that another channel
      // reads would empty what is being read.
      if (file.links > 1 || table.reaches(file, entered, where)) {
        raise(err::kAccessDenied, where);
      }
      // A private file made anew is empty already.
      if (form != OpenForm::Private) entered.file().makeEmpty(where);
    }
    place(entered, where);
  } catch (const RunError&) {
    // A failed open leaves the number free and no file open behind it.
    (void)ChannelTableEdits::take(table, channel)->file().close();
    throw;
  }
}

}  // namespace

void openChannel(ChannelTable& table, std::int16_t channel, const Text& name, const Text& modeText,
                 std::int16_t length, const Where& where) {
  const std::optional<Mode> mode = modeFor(modeText);
  if (!mode) raise(err::kBadFileMode, where);
  openMode(table, channel, name, *mode, length, where);
}

void openRecordFile(ChannelTable& table, std::int16_t channel, const Text& name,
                    std::int16_t recordLength, const Where& where) {
  openMode(table, channel, name, Mode::Random, recordLength, where);
}

// The length counts in mode Random only; these pass none.
void openInput(ChannelTable& table, std::int16_t channel, const Text& name, const Where& where) {
  openMode(table, channel, name, Mode::Input, 0, where);
}

void openInputNoFollow(ChannelTable& table, std::int16_t channel, const Text& name,
                       const Where& where) {
  openMode(table, channel, name, Mode::Input, 0, where, OpenForm::NoFollow);
}

void openOutput(ChannelTable& table, std::int16_t channel, const Text& name, const Where& where) {
  openMode(table, channel, name, Mode::Output, 0, where);
}

std::int32_t fileLength(ChannelTable& table, std::int16_t channel, const Where& where) {
  const std::uint64_t length = findOpenChannel(table, channel, where).file().size(where);
  // A longer file would read as a wrong, even negative, length.
  if (length > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    raise(err::kOverflow, where);
  }
  return static_cast<std::int32_t>(length);
}

void bindField(ChannelTable& table, std::int16_t channel,
               std::initializer_list<std::pair<std::int16_t, TextVariable*>> fields,
               const Where& where) {
  const RecordBuffer* records = findOpenChannel(table, channel, where).records();
  const auto capacity = records == nullptr ? 0 : static_cast<std::size_t>(records->length());
  std::size_t offset = 0;
  for (const auto& [width, variable] : fields) {
    if (width < 0) raise(err::kIllegalCall, where);
    const auto size = static_cast<std::size_t>(width);
    if (offset + size > capacity) raise(err::kFieldOverflow, where);
    variable->text_.clear();
    variable->table_ = &table;
    variable->channel_ = channel;
    variable->offset_ = offset;
    variable->width_ = size;
    offset += size;
  }
}

void getRecord(ChannelTable& table, std::int16_t channel, std::int32_t n, const Where& where) {
  RecordBuffer* records = findOpenChannel(table, channel, where).records();
  if (records == nullptr) raise(err::kBadChannel, where);
  const auto number = static_cast<std::uint32_t>(n);
  const auto length = static_cast<std::uint64_t>(records->length());
  if (number == 0 || std::uint64_t{number} * length >= (std::uint64_t{1} << 32U)) {
    raise(err::kBadRecordNumber, where);
  }
  records->read(number, where);
}

void openPrivateOutput(ChannelTable& table, std::int16_t channel, const Text& name,
                       const Where& where) {
  openMode(table, channel, name, Mode::Output, 0, where, OpenForm::Private);
}

FileInfo inputBaseline(ChannelTable& table, std::int16_t channel, const Where& where) {
  InputBlock* input = findOpenChannel(table, channel, where).input();
  if (input == nullptr) raise(err::kBadFileMode, where);
  return input->startedAs();
}

std::size_t recordBytesRead(ChannelTable& table, std::int16_t channel, const Where& where) {
  const RecordBuffer* records = findOpenChannel(table, channel, where).records();
  if (records == nullptr) raise(err::kBadChannel, where);
  return records->lastRead();
}

FileInfo channelFileInfo(ChannelTable& table, std::int16_t channel, const Where& where) {
  return findOpenChannel(table, channel, where).file().info(where);
}

void syncChannel(ChannelTable& table, std::int16_t channel, const Where& where) {
  findOpenChannel(table, channel, where).file().sync(where);
}

void closeChannel(ChannelTable& table, std::int16_t channel, const Where& where) {
  const std::unique_ptr<Channel> closing = ChannelTableEdits::take(table, channel);
  if (!closing) return;
  // The close is made even when the cut fails; the first failure is raised.
  const WritePosition* out = closing->output();
  FileCall failed = FileCall::Truncate;
  int failure = out == nullptr ? 0 : out->cutOffTail();
  // A file only read has nothing of the user's to lose at its close: a
  // stale handle or a file gone there (replaced from another host of a
  // network file system) is no failure.
  const bool onlyRead = closing->mode() == Mode::Input || closing->mode() == Mode::Random;
  if (const int closed = closing->file().close();
      failure == 0 && closed != 0 &&
      !(onlyRead && (staleHandle(closed) || reachesNoFile(closed)))) {
    failure = closed;
    failed = FileCall::Close;
  }
  if (failure != 0) closing->file().fail(failed, failure, where);
}

void closeAll(ChannelTable& table, const Where& where) {
  while (!table.empty()) closeChannel(table, table.mostRecent(), where);
}

}  // namespace rt
