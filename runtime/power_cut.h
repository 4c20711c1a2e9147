// A platform for tests that can lose its power: it passes every call to
// another platform and keeps a model of what one directory holds durably,
// so a test can ask what would be left after a reboot. As in LevelDB's
// fault-injection env, what was never made durable is forgotten: a file's
// bytes written since its last sync, and the directory's creations,
// deletions, renames and links since the directory's last sync.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/platform.h"

namespace rt {

class PowerCut final : public Platform {
 public:
  // What the directory `dir` holds now counts as durable.
  PowerCut(Platform& inner, std::string dir);

  // The power goes off right after the k-th file call from now (1 = the
  // next one); 0 keeps it on. From then on every file call fails with EIO
  // and reaches nothing; a close still releases its descriptor.
  void cutAfter(std::uint64_t k);
  [[nodiscard]] bool powerIsOff() const { return off_; }
  [[nodiscard]] std::uint64_t fileCalls() const { return calls_; }

  // What becomes of the bytes of a file written since its last sync.
  enum class Unsynced {
    Lost,  // gone: the bytes of the last sync, none for a file never synced
    Kept,  // there after all, as the disk may have written them anyway
  };
  // The directory's files after a reboot, were the power to go off now:
  // each name of its last sync with its file's bytes.
  [[nodiscard]] std::map<std::string, std::string> afterReboot(Unsynced unsynced) const;

  int open(const std::string& path, FileAccess access, int& fd) override;
  int openToReplace(const std::string& path, std::uint32_t mode, int& fd) override;
  int read(int fd, unsigned char* buffer, std::size_t count, std::size_t& got) override;
  int readAt(int fd, std::uint64_t offset, unsigned char* buffer, std::size_t count,
             std::size_t& got) override;
  int write(int fd, const unsigned char* data, std::size_t count, std::size_t& stored) override;
  int seek(int fd, std::uint64_t offset) override;
  int size(int fd, std::uint64_t& bytes) override;
  int truncate(int fd, std::uint64_t length) override;
  int sync(int fd) override;
  int close(int fd) override;
  int fileInfo(int fd, FileInfo& info) override;
  int copyOwnerAndMode(int fd, const FileInfo& like) override;
  int pathInfo(const std::string& path, PathInfo& info) override;
  int fileInfoAt(const std::string& path, FileInfo& info) override;
  int listDirectory(const std::string& dir, std::vector<DirEntry>& entries) override;
  int remove(const std::string& path) override;
  int renameNoReplace(const std::string& from, const std::string& to) override;
  int replace(const std::string& from, const std::string& to) override;
  int link(const std::string& from, const std::string& to) override;
  int syncDirectory(const std::string& dir) override;
  int lockDirectory(const std::string& dir, LockMode mode, int& handle) override;
  void unlockDirectory(int handle) override { inner_.unlockDirectory(handle); }
  LocalTime localTime() override { return inner_.localTime(); }
  bool outputIsTerminal() override { return inner_.outputIsTerminal(); }
  void writeOutput(const char* data, std::size_t count) override {
    inner_.writeOutput(data, count);
  }
  void writeErrorOutput(const char* data, std::size_t count) override {
    inner_.writeErrorOutput(data, count);
  }
  void* allocate(std::size_t bytes) override { return inner_.allocate(bytes); }
  void release(void* block) override { inner_.release(block); }
  [[noreturn]] void exitProcess(int code) override;

 private:
  // A file as the file system knows it: device and inode.
  using Key = std::pair<std::uint64_t, std::uint64_t>;

  // One file over its life. An inode number can come back for a new file
  // once the old one is gone, so the model keeps its own identities.
  struct File {
    std::optional<std::string> durable;  // the bytes of its last sync
    std::optional<std::string> latest;   // its bytes when it became unreachable
  };

  // Counts the call; false when the power is off, so the call must fail.
  bool powerOn();
  // Ends a call that was made: the power goes off here when it is time.
  int ended(int rc);
  std::size_t fileOf(const Key& key);
  [[nodiscard]] bool isOpen(const Key& key) const;
  // The directory's names now, each with its file.
  std::map<std::string, std::size_t> namesNow();
  // The bytes of a file that still has a name or a descriptor.
  [[nodiscard]] std::optional<std::string> bytesNow(std::size_t file) const;

  Platform& inner_;
  std::string dir_;
  std::vector<File> files_;
  std::map<Key, std::size_t> live_;  // the files that still exist
  std::map<int, Key> descriptors_;   // the open descriptors
  std::map<std::string, std::size_t> durableNames_;
  std::uint64_t calls_ = 0;
  std::uint64_t cutAt_ = 0;
  bool off_ = false;
};

}  // namespace rt
