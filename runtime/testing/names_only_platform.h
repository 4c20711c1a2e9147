// A file system whose every look at a file goes by its name, as sshfs's
// does: the status of an open file is that of whatever its name holds now
// (none once the name is gone), inode numbers follow names, times come by
// the second (here every change falls in one second), and there is no
// exchange of names. A look can then never tell one file from another of
// the same size under the same name.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "runtime/testing/platform_wrapper.h"

namespace rt {

class NamesOnlyPlatform final : public PlatformWrapper {
 public:
  explicit NamesOnlyPlatform(Platform& target) : PlatformWrapper(target) {}

  // Done once, just before the next exclusive create: what another host
  // does meanwhile.
  std::function<void()> beforeCreate;
  // Done after each rename over a name: what another host does next.
  std::function<void()> afterReplace;

  int open(const std::string& path, FileAccess access, int& fd) override {
    const int rc = target().open(path, access, fd);
    return named(rc, fd, path);
  }
  int createPrivate(const std::string& path, int& fd) override {
    if (beforeCreate) {
      const std::function<void()> meanwhile = std::move(beforeCreate);
      beforeCreate = nullptr;
      meanwhile();
    }
    const int rc = target().createPrivate(path, fd);
    return named(rc, fd, path);
  }
  int openLocked(const std::string& path, int& fd) override {
    const int rc = target().openLocked(path, fd);
    return named(rc, fd, path);
  }
  int openAsOwner(const std::string& path, std::uint32_t owner, int& fd, bool& asOwner) override {
    const int rc = target().openAsOwner(path, owner, fd, asOwner);
    return named(rc, fd, path);
  }
  int close(int fd) override {
    names_.erase(fd);
    return target().close(fd);
  }
  int fileInfo(int fd, FileInfo& info) override {
    const auto found = names_.find(fd);
    if (found == names_.end()) return target().fileInfo(fd, info);
    return fileInfoAt(found->second, info);
  }
  int pathInfo(const std::string& path, PathInfo& info) override {
    const int rc = target().pathInfo(path, info);
    if (rc == 0 && info.kind != PathKind::Missing) info.inode = inodeOf(path);
    return rc;
  }
  int fileInfoAt(const std::string& path, FileInfo& info) override {
    const int rc = target().fileInfoAt(path, info);
    if (rc != 0) return rc;
    info.inode = inodeOf(path);
    info.changed = 0;
    return 0;
  }
  int replace(const std::string& from, const std::string& to) override {
    const int rc = target().replace(from, to);
    if (rc == 0 && afterReplace) afterReplace();
    return rc;
  }
  int exchange(const std::string& /*first*/, const std::string& /*second*/) override {
    return EINVAL;
  }

 private:
  // Notes the name an open went by.
  int named(int rc, int fd, const std::string& path) {
    if (rc == 0) names_[fd] = path;
    return rc;
  }
  static std::uint64_t inodeOf(const std::string& path) {
    return std::hash<std::string>{}(path) | 1U;
  }

  std::map<int, std::string> names_;
};

}  // namespace rt
