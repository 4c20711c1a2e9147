/*
 * Carries out opens, reads and size queries on files through the platform's calls. The sequential
 * calls hand a refusal back as a number for the caller to judge, while the offset read and the
 * size raise it through fail. A sequential open first puts the descriptor into the object and then
 * notes what was opened, because noteOpened asks the platform through descriptor().
 */
#include "runtime/file_objects.h"

namespace rt {
namespace {

// The descriptor a process reads its standard input from.
constexpr int kStandardInput = 0;

}  // namespace

int OpenFile::openOnce(FileAccess access) {
  int fd = -1;
  const int rc = os_.open(name_, access, fd);
  if (rc == 0) adopt(fd);
  return rc;
}

int SequentialFile::open() {
  const int rc = openOnce(FileAccess::Read);
  if (rc == 0) noteOpened();
  return rc;
}

int SequentialFile::openAsOwner(std::uint32_t owner, bool& asOwner) {
  int fd = -1;
  const int rc = os().openAsOwner(name(), owner, fd, asOwner);
  if (rc != 0) return rc;
  adopt(fd);
  noteOpened();
  return 0;
}

SequentialFile SequentialFile::standardInput(Platform& os, std::string shown) {
  SequentialFile file(os, std::move(shown));
  // Descriptor 0 counts as open, yet fd_ stays empty, so the destructor closes nothing.
  file.borrow(kStandardInput);
  file.noteOpened();
  return file;
}

void SequentialFile::noteOpened() {
  FileInfo info;
  // A refusal here does not fail the open; openedAs_ is just not written.
  if (os().fileInfo(descriptor(), info) == 0) openedAs_ = info;
}

int SequentialFile::read(std::span<unsigned char> into, std::size_t& got) {
  return os().read(descriptor(), into.data(), into.size(), got);
}

bool SequentialFile::unchangedSinceOpened() const {
  FileInfo now;
  if (os().fileInfo(descriptor(), now) != 0) return false;
  return openedAs_ && now.sameFileUnchanged(*openedAs_);
}

std::size_t RandomAccessFile::readAt(std::uint64_t offset, std::span<unsigned char> into,
                                     const Where& where) const {
  std::size_t got = 0;
  if (const int rc = os().readAt(descriptor(), offset, into.data(), into.size(), got); rc != 0) {
    fail(FileCall::Read, rc, where);
  }
  return got;
}

std::uint64_t RandomAccessFile::size(const Where& where) const {
  std::uint64_t bytes = 0;
  if (const int rc = os().size(descriptor(), bytes); rc != 0) fail(FileCall::Size, rc, where);
  return bytes;
}

}  // namespace rt
