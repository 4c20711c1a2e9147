/*
 * Passes each file call on to another platform while the power is on, and keeps the model that
 * afterReboot reads. Each such call first goes through powerOn, which counts or refuses it, and
 * ends in ended, which may turn the power off. Names and bytes are not logged as they change: they
 * are read back from the real file system when a sync, a directory sync or a question needs them.
 * Files are known by an index into files_, which outlives the inode number that live_ maps to it.
 */
#include "runtime/power_cut.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace rt {
namespace {

// nullopt means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Through the descriptor's own name in /proc, which reads also a file
// that was opened for writing only, or has lost its last name.
std::optional<std::string> bytesOf(int fd) {
  return bytesOf("/proc/self/fd/" + std::to_string(fd));
}

struct Status {
  std::pair<std::uint64_t, std::uint64_t> key;
  std::uint64_t links = 0;
  bool regular = false;
};

// lstat does not follow a symbolic link, so a link counts as not regular and filesIn leaves it
// out.
std::optional<Status> statusOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return Status{{st.st_dev, st.st_ino}, st.st_nlink, S_ISREG(st.st_mode)};
}

std::optional<Status> statusOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return Status{{st.st_dev, st.st_ino}, st.st_nlink, S_ISREG(st.st_mode)};
}

// The regular files of a directory, by name.
std::map<std::string, Status> filesIn(const std::string& dir) {
  std::map<std::string, Status> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (const auto status = statusOf(entry.path().string()); status && status->regular) {
      files.emplace(name, *status);
    }
  }
  return files;
}

}  // namespace

// Two hard links to one inode get the same index, so a later sync through either name changes what
// both hold after a reboot.
PowerCut::PowerCut(Platform& inner, std::string dir) : inner_(inner), dir_(std::move(dir)) {
  for (const auto& [name, status] : filesIn(dir_)) {
    const std::size_t file = fileOf(status.key);
    files_[file].durable = bytesOf(dir_ + "/" + name).value_or("");
    durableNames_[name] = file;
  }
}

void PowerCut::cutAfter(std::uint64_t k) {
  // With 5 calls made, k = 2 gives 7: the seventh call still reaches the inner platform and the
  // eighth fails. A stored 0 never matches, because powerOn has raised calls_ to at least 1 before
  // ended compares.
  cutAt_ = k == 0 ? 0 : calls_ + k;
}

bool PowerCut::powerOn() {
  if (off_) return false;
  ++calls_;
  return true;
}

int PowerCut::ended(int rc) {
  // Runs after the call has updated the model, so a sync that is the k-th call still makes its
  // bytes durable and returns its real result.
  if (calls_ == cutAt_) off_ = true;
  return rc;
}

std::size_t PowerCut::fileOf(const Key& key) {
  // The new index is the size before the append, so the entry must be added at once. Entries of
  // files_ are never removed, which keeps the indexes in durableNames_ valid after live_ drops a
  // key.
  const auto [at, added] = live_.try_emplace(key, files_.size());
  if (added) files_.emplace_back();
  return at->second;
}

bool PowerCut::isOpen(const Key& key) const {
  return std::ranges::any_of(descriptors_, [&](const auto& open) { return open.second == key; });
}

std::map<std::string, std::size_t> PowerCut::namesNow() {
  std::map<std::string, std::size_t> names;
  for (const auto& [name, status] : filesIn(dir_)) names.emplace(name, fileOf(status.key));
  return names;
}

std::optional<std::string> PowerCut::bytesNow(std::size_t file) const {
  for (const auto& [key, which] : live_) {
    if (which != file) continue;
    // A descriptor is tried first because it also reaches a file that has no name left.
    for (const auto& [fd, open] : descriptors_) {
      if (open == key) return bytesOf(fd);
    }
    for (const auto& [name, status] : filesIn(dir_)) {
      if (status.key == key) return bytesOf(dir_ + "/" + name);
    }
  }
  // Set only when remove, replace or close retired the file. If it is nullopt, afterReboot stays
  // with the durable bytes.
  return files_[file].latest;
}

// A file synced as "ab" and then extended by "cd" gives "ab" for Lost and "abcd" for Kept. In both
// cases a name removed since the last directory sync is still listed and one created since is not.
std::map<std::string, std::string> PowerCut::afterReboot(Unsynced unsynced) const {
  std::map<std::string, std::string> files;
  for (const auto& [name, file] : durableNames_) {
    std::optional<std::string> bytes = files_[file].durable;
    if (unsynced == Unsynced::Kept) {
      if (auto now = bytesNow(file)) bytes = std::move(now);
    }
    files.emplace(name, bytes.value_or(""));
  }
  return files;
}

int PowerCut::open(const std::string& path, FileAccess access, int& fd) {
  fd = -1;
  if (!powerOn()) return EIO;
  const int rc = inner_.open(path, access, fd);
  if (rc == 0) {
    if (const auto status = statusOf(fd)) {
      // Called for its side effect: a file seen for the first time gets its entry, with no durable
      // bytes yet.
      fileOf(status->key);
      descriptors_[fd] = status->key;
    }
  }
  return ended(rc);
}

int PowerCut::openToReplace(const std::string& path, std::uint32_t mode, int& fd) {
  fd = -1;
  if (!powerOn()) return EIO;
  const int rc = inner_.openToReplace(path, mode, fd);
  if (rc == 0) {
    if (const auto status = statusOf(fd)) {
      fileOf(status->key);
      descriptors_[fd] = status->key;
    }
  }
  return ended(rc);
}

int PowerCut::read(int fd, unsigned char* buffer, std::size_t count, std::size_t& got) {
  // Cleared before the power check, so a refused call does not leave the caller an old count.
  got = 0;
  if (!powerOn()) return EIO;
  return ended(inner_.read(fd, buffer, count, got));
}

int PowerCut::readAt(int fd, std::uint64_t offset, unsigned char* buffer, std::size_t count,
                     std::size_t& got) {
  got = 0;
  if (!powerOn()) return EIO;
  return ended(inner_.readAt(fd, offset, buffer, count, got));
}

// The model needs no update here, since sync and bytesNow read the bytes from the file itself.
int PowerCut::write(int fd, const unsigned char* data, std::size_t count, std::size_t& stored) {
  stored = 0;
  if (!powerOn()) return EIO;
  return ended(inner_.write(fd, data, count, stored));
}

int PowerCut::seek(int fd, std::uint64_t offset) {
  if (!powerOn()) return EIO;
  return ended(inner_.seek(fd, offset));
}

int PowerCut::size(int fd, std::uint64_t& bytes) {
  if (!powerOn()) return EIO;
  return ended(inner_.size(fd, bytes));
}

int PowerCut::truncate(int fd, std::uint64_t length) {
  if (!powerOn()) return EIO;
  return ended(inner_.truncate(fd, length));
}

int PowerCut::sync(int fd) {
  if (!powerOn()) return EIO;
  const int rc = inner_.sync(fd);
  if (rc == 0) {
    // Reads the whole file afresh, wherever the descriptor's offset stands. A failed sync leaves
    // the earlier durable bytes in place.
    if (const auto status = statusOf(fd)) files_[fileOf(status->key)].durable = bytesOf(fd);
  }
  return ended(rc);
}

int PowerCut::close(int fd) {
  const auto open = descriptors_.find(fd);
  if (!powerOn()) {
    // Even without power the descriptor is released.
    (void)inner_.close(fd);
    if (open != descriptors_.end()) descriptors_.erase(open);
    return EIO;
  }
  // A file without a name whose last descriptor goes is gone: keep what it
  // held, for a directory that still names it after the reboot.
  std::optional<std::string> lastBytes;
  // Status and bytes must be taken before the close, after which the descriptor no longer leads to
  // the file.
  const auto status = statusOf(fd);
  if (status && status->links == 0) lastBytes = bytesOf(fd);
  const int rc = inner_.close(fd);
  if (open != descriptors_.end()) descriptors_.erase(open);
  // The closed descriptor is already out of descriptors_, so isOpen finds only others on the same
  // file; while one remains, the file stays live.
  if (status && status->links == 0 && !isOpen(status->key)) {
    // fileOf must come before the erase: once the key is gone it would make a new entry, and the
    // bytes would miss the one durableNames_ points to.
    files_[fileOf(status->key)].latest = std::move(lastBytes);
    live_.erase(status->key);
  }
  return ended(rc);
}

int PowerCut::fileInfo(int fd, FileInfo& info) {
  if (!powerOn()) return EIO;
  return ended(inner_.fileInfo(fd, info));
}

int PowerCut::copyOwnerAndMode(int fd, const FileInfo& like) {
  if (!powerOn()) return EIO;
  return ended(inner_.copyOwnerAndMode(fd, like));
}

int PowerCut::pathInfo(const std::string& path, PathInfo& info) {
  info = {};
  if (!powerOn()) return EIO;
  return ended(inner_.pathInfo(path, info));
}

int PowerCut::fileInfoAt(const std::string& path, FileInfo& info) {
  if (!powerOn()) return EIO;
  return ended(inner_.fileInfoAt(path, info));
}

int PowerCut::listDirectory(const std::string& dir, std::vector<DirEntry>& entries) {
  if (!powerOn()) return EIO;
  return ended(inner_.listDirectory(dir, entries));
}

int PowerCut::remove(const std::string& path) {
  if (!powerOn()) return EIO;
  // The file's last name going, with no descriptor open: its inode number
  // is free for the next file, so the model lets go of it.
  const auto status = statusOf(path);
  // With another link the file lives on under that name; with a descriptor open, close retires it
  // later.
  const bool last = status && status->regular && status->links == 1 && !isOpen(status->key);
  std::optional<std::string> lastBytes;
  if (last) lastBytes = bytesOf(path);
  const int rc = inner_.remove(path);
  if (rc == 0 && last) {
    files_[fileOf(status->key)].latest = std::move(lastBytes);
    live_.erase(status->key);
  }
  return ended(rc);
}

int PowerCut::renameNoReplace(const std::string& from, const std::string& to) {
  if (!powerOn()) return EIO;
  // A rename keeps the inode and so the index; the new name enters the model at the next
  // syncDirectory.
  return ended(inner_.renameNoReplace(from, to));
}

int PowerCut::replace(const std::string& from, const std::string& to) {
  if (!powerOn()) return EIO;
  // The replaced file loses its last name, as by a remove.
  const auto status = statusOf(to);
  const bool last = status && status->regular && status->links == 1 && !isOpen(status->key);
  std::optional<std::string> lastBytes;
  if (last) lastBytes = bytesOf(to);
  const int rc = inner_.replace(from, to);
  if (rc == 0 && last) {
    files_[fileOf(status->key)].latest = std::move(lastBytes);
    live_.erase(status->key);
  }
  return ended(rc);
}

int PowerCut::link(const std::string& from, const std::string& to) {
  if (!powerOn()) return EIO;
  return ended(inner_.link(from, to));
}

int PowerCut::syncDirectory(const std::string& dir) {
  if (!powerOn()) return EIO;
  const int rc = inner_.syncDirectory(dir);
  if (rc == 0) {
    std::error_code error;
    // Compares the directories themselves, not their spelling; syncing another one leaves the
    // model alone. The whole map is replaced, so removed names drop out, and a new file never
    // synced itself comes back empty under Lost.
    if (std::filesystem::equivalent(dir, dir_, error)) durableNames_ = namesNow();
  }
  return ended(rc);
}

int PowerCut::lockDirectory(const std::string& dir, LockMode mode, int& handle) {
  handle = -1;
  if (!powerOn()) return EIO;
  return ended(inner_.lockDirectory(dir, mode, handle));
}

void PowerCut::exitProcess(int code) {
  // Neither counted nor refused, so a program can still end after the power is off.
  inner_.exitProcess(code);
  std::abort();  // not reached: no platform's exit returns
}

}  // namespace rt
