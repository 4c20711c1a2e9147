#include "runtime/testing/durable_model.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace rt {
namespace {

std::optional<std::string> bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Through the descriptor itself where it was opened for reading: an open
// of a file this process holds a lease on would wait for the lease to
// break. Else through the descriptor's own name in /proc, which reads also
// a file that was opened for writing only, or has lost its last name.
std::optional<std::string> bytesOf(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
    if (n < 0) return bytesOf("/proc/self/fd/" + std::to_string(fd));
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

struct Status {
  std::pair<std::uint64_t, std::uint64_t> key;
  std::uint64_t links = 0;
  bool regular = false;
};

std::optional<Status> statusOf(const std::string& path) {
  struct stat st = {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return Status{{st.st_dev, st.st_ino}, st.st_nlink, S_ISREG(st.st_mode)};
}

std::optional<Status> statusOf(int fd) {
  struct stat st = {};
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

DurableModel::DurableModel(Platform& target, std::string dir)
    : PlatformWrapper(target), dir_(std::move(dir)) {
  for (const auto& [name, status] : filesIn(dir_)) {
    const std::size_t file = fileOf(status.key);
    files_[file].durable = bytesOf(dir_ + "/" + name).value_or("");
    durableNames_[name] = file;
  }
}

void DurableModel::opened(int fd) {
  if (const auto status = statusOf(fd)) {
    fileOf(status->key);
    descriptors_[fd] = status->key;
  }
}

void DurableModel::forget(const Key& key, std::optional<std::string> lastBytes) {
  files_[fileOf(key)].latest = std::move(lastBytes);
  live_.erase(key);
}

std::size_t DurableModel::fileOf(const Key& key) {
  const auto [at, added] = live_.try_emplace(key, files_.size());
  if (added) files_.emplace_back();
  return at->second;
}

bool DurableModel::isOpen(const Key& key) const {
  // Not std::ranges: libc++ 14 has none of its algorithms yet.
  return std::any_of(descriptors_.begin(), descriptors_.end(),  // NOLINT(modernize-use-ranges)
                     [&](const auto& open) { return open.second == key; });
}

std::map<std::string, std::size_t> DurableModel::namesNow() {
  std::map<std::string, std::size_t> names;
  for (const auto& [name, status] : filesIn(dir_)) names.emplace(name, fileOf(status.key));
  return names;
}

std::optional<std::string> DurableModel::bytesNow(std::size_t file) const {
  for (const auto& [key, which] : live_) {
    if (which != file) continue;
    for (const auto& [fd, open] : descriptors_) {
      if (open == key) return bytesOf(fd);
    }
    for (const auto& [name, status] : filesIn(dir_)) {
      if (status.key == key) return bytesOf(dir_ + "/" + name);
    }
  }
  return files_[file].latest;
}

std::map<std::string, std::string> DurableModel::afterReboot(Unsynced unsynced) const {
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

int DurableModel::open(const std::string& path, FileAccess access, int& fd) {
  const int rc = target().open(path, access, fd);
  if (rc == 0) opened(fd);
  return rc;
}

int DurableModel::createPrivate(const std::string& path, int& fd) {
  const int rc = target().createPrivate(path, fd);
  if (rc == 0) opened(fd);
  return rc;
}

int DurableModel::openLocked(const std::string& path, int& fd) {
  const int rc = target().openLocked(path, fd);
  if (rc == 0) opened(fd);
  return rc;
}

int DurableModel::openDirectory(const std::string& dir, int& fd) {
  const int rc = target().openDirectory(dir, fd);
  std::error_code error;
  if (rc == 0 && std::filesystem::equivalent(dir, dir_, error)) directories_.insert(fd);
  return rc;
}

int DurableModel::sync(int fd) {
  const int rc = target().sync(fd);
  if (rc == 0 && directories_.contains(fd)) {
    durableNames_ = namesNow();
  } else if (rc == 0) {
    if (const auto status = statusOf(fd)) files_[fileOf(status->key)].durable = bytesOf(fd);
  }
  return rc;
}

int DurableModel::close(int fd) {
  // A file without a name whose last descriptor goes is gone: keep what it
  // held, for a directory that still names it after the reboot.
  std::optional<std::string> lastBytes;
  const auto status = statusOf(fd);
  if (status && status->links == 0) lastBytes = bytesOf(fd);
  const int rc = target().close(fd);
  // Even a refused close releases the descriptor; but one refused because
  // the power is off changed nothing on the disk.
  descriptors_.erase(fd);
  directories_.erase(fd);
  if (rc == 0 && status && status->links == 0 && !isOpen(status->key)) {
    forget(status->key, std::move(lastBytes));
  }
  return rc;
}

int DurableModel::remove(const std::string& path) {
  // The file's last name going, with no descriptor open: its inode number
  // is free for the next file, so the model lets go of it.
  const auto status = statusOf(path);
  const bool last = status && status->regular && status->links == 1 && !isOpen(status->key);
  std::optional<std::string> lastBytes;
  if (last) lastBytes = bytesOf(path);
  const int rc = target().remove(path);
  if (rc == 0 && last) forget(status->key, std::move(lastBytes));
  return rc;
}

int DurableModel::replace(const std::string& from, const std::string& to) {
  // The replaced file loses its last name, as by a remove. One still open
  // is read at its close.
  const auto status = statusOf(to);
  const bool last = status && status->regular && status->links == 1 && !isOpen(status->key);
  std::optional<std::string> lastBytes;
  if (last) lastBytes = bytesOf(to);
  const int rc = target().replace(from, to);
  if (rc == 0 && last) forget(status->key, std::move(lastBytes));
  return rc;
}

}  // namespace rt
