// A platform for tests that keeps a model of what one directory holds
// durably: it passes every call to another platform and watches the calls
// that make files and names durable, so a test can ask what would be left
// after a reboot (the power itself is cut by FaultPlatform::cutAfter, on
// the platform beneath). As in LevelDB's fault-injection env, what was
// never made durable is forgotten: a file's bytes written since its last
// sync, and the directory's creations, deletions, renames and links since
// the directory's last sync (by name, or through a descriptor on it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/testing/platform_wrapper.h"

namespace rt {

class DurableModel final : public PlatformWrapper {
 public:
  // What the directory `dir` holds now counts as durable.
  DurableModel(Platform& target, std::string dir);

  // What becomes of the bytes of a file written since its last sync.
  enum class Unsynced {
    Lost,  // gone: the bytes of the last sync, none for a file never synced
    Kept,  // there after all, as the disk may have written them anyway
  };
  // The directory's files after a reboot, were the power to go off now:
  // each name of its last sync with its file's bytes.
  [[nodiscard]] std::map<std::string, std::string> afterReboot(Unsynced unsynced) const;

  int open(const std::string& path, FileAccess access, int& fd) override;
  int createPrivate(const std::string& path, int& fd) override;
  int openLocked(const std::string& path, int& fd) override;
  int openDirectory(const std::string& dir, int& fd) override;
  int sync(int fd) override;
  int close(int fd) override;
  int remove(const std::string& path) override;
  int replace(const std::string& from, const std::string& to) override;

 private:
  // A file as the file system knows it: device and inode.
  using Key = std::pair<std::uint64_t, std::uint64_t>;

  // One file over its life. An inode number can come back for a new file
  // once the old one is gone, so the model keeps its own identities.
  struct File {
    std::optional<std::string> durable;  // the bytes of its last sync
    std::optional<std::string> latest;   // its bytes when it became unreachable
  };

  // Takes a descriptor that was just opened into the model.
  void opened(int fd);
  // Lets go of a file whose last name goes, keeping what it held.
  void forget(const Key& key, std::optional<std::string> lastBytes);
  std::size_t fileOf(const Key& key);
  [[nodiscard]] bool isOpen(const Key& key) const;
  // The directory's names now, each with its file.
  std::map<std::string, std::size_t> namesNow();
  // The bytes of a file that still has a name or a descriptor.
  [[nodiscard]] std::optional<std::string> bytesNow(std::size_t file) const;

  std::string dir_;
  std::vector<File> files_;
  std::map<Key, std::size_t> live_;  // the files that still exist
  std::map<int, Key> descriptors_;   // the open descriptors
  std::set<int> directories_;        // descriptors on the directory, to flush it
  std::map<std::string, std::size_t> durableNames_;
};

}  // namespace rt
