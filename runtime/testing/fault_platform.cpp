/*
 * Puts a gate, before(), in front of the file calls it forwards to target(). The arming methods
 * store closures in the slots of faults_; the gate numbers and logs a call, then lets the closures
 * judge it. An override forwards when the verdict's refusal is 0 and otherwise returns that errno
 * itself; write and close depart from this pattern. Positions given as "from now" are worked out
 * from fileOperations or counted inside the closure, and arming a fault again replaces what its
 * slot held.
 */
#include "runtime/testing/fault_platform.h"

#include <cerrno>
#include <string_view>

namespace rt {

void FaultPlatform::failOperation(std::uint64_t k, int errnoValue) {
  if (k == 0) {
    faults_[KthCall] = nullptr;
    return;
  }
  // before() raises fileOperations ahead of asking, so the next call has number fileOperations +
  // 1: after 5 calls, k = 1 gives 6. Later numbers are larger, so the fault fires once even though
  // the closure stays in its slot.
  const std::uint64_t at = fileOperations + k;
  faults_[KthCall] = [at, errnoValue](const Call& call) {
    return Verdict{call.number == at ? errnoValue : 0};
  };
}

void FaultPlatform::failCalls(const std::string& name, std::uint64_t count, int errnoValue) {
  // The closure is mutable because it keeps its own countdown in left. A call that KthCall refused
  // does not get here and uses up none of it.
  faults_[Named] = [name, left = count, errnoValue](const Call& call) mutable {
    if (left == 0 || name != call.name) return Verdict{};
    --left;
    return Verdict{errnoValue};
  };
}

void FaultPlatform::shortWrite(std::uint64_t k, std::size_t stored) {
  if (k == 0) {
    faults_[ShortWrite] = nullptr;
    return;
  }
  // Only the writes that reach this fault are counted.
  faults_[ShortWrite] = [k, stored, writes = std::uint64_t{0}](const Call& call) mutable {
    // The order of the tests matters: calls other than writes stop before ++writes and are not
    // counted. A write of `stored` bytes or fewer goes through whole but still counts: with k = 1
    // and stored = 2, a first write of 3 bytes stores 2 and gets ENOSPC, while a first write of 2
    // bytes succeeds and the fault is spent.
    if (std::string_view(call.name) != "write" || ++writes != k || stored >= call.bytes) {
      return Verdict{};
    }
    return Verdict{ENOSPC, stored};
  };
}

void FaultPlatform::cutAfter(std::uint64_t k) {
  cutAt_ = k == 0 ? 0 : fileOperations + k;
  if (k == 0) {
    faults_[PowerCut] = nullptr;
    return;
  }
  // The k-th call itself still passes: after 5 calls, k = 1 sets cutAt_ to 6, so call 6 goes
  // through here and call 7 and later get EIO.
  faults_[PowerCut] = [at = cutAt_](const Call& call) {
    return Verdict{call.number > at ? EIO : 0};
  };
}

bool FaultPlatform::powerIsOff() const {
  // Turns true once before() has counted call cutAt_, which is ahead of forwarding it except in
  // close. The first test is needed because 0 means that no cut is set.
  return cutAt_ != 0 && fileOperations >= cutAt_;
}

FaultPlatform::Verdict FaultPlatform::before(const char* name, std::size_t bytes) {
  ++fileOperations;
  operationLog.emplace_back(name);
  // Taken by reference, since some closures count inside themselves and a copy would lose the
  // step. Empty slots must be skipped because calling an empty std::function throws.
  for (const Fault& fault : faults_) {
    if (!fault) continue;
    Verdict verdict = fault(Call{fileOperations, name, bytes});
    if (verdict.refusal != 0) {
      ++refused;
      return verdict;
    }
  }
  return {};
}

int FaultPlatform::open(const std::string& path, FileAccess access, int& fd) {
  // Set ahead of the gate, so a refused open leaves the caller with -1 and not with an old
  // descriptor.
  fd = -1;
  if (const Verdict v = before("open"); v.refusal != 0) return v.refusal;
  return target().open(path, access, fd);
}

int FaultPlatform::createPrivate(const std::string& path, int& fd) {
  fd = -1;
  if (const Verdict v = before("createPrivate"); v.refusal != 0) return v.refusal;
  return target().createPrivate(path, fd);
}

int FaultPlatform::openLocked(const std::string& path, int& fd) {
  fd = -1;
  if (const Verdict v = before("openLocked"); v.refusal != 0) return v.refusal;
  return target().openLocked(path, fd);
}

int FaultPlatform::read(int fd, unsigned char* buffer, std::size_t count, std::size_t& got) {
  got = 0;
  if (const Verdict v = before("read"); v.refusal != 0) return v.refusal;
  return target().read(fd, buffer, count, got);
}

int FaultPlatform::readAt(int fd, std::uint64_t offset, unsigned char* buffer, std::size_t count,
                          std::size_t& got) {
  got = 0;
  if (const Verdict v = before("readAt"); v.refusal != 0) return v.refusal;
  return target().readAt(fd, offset, buffer, count, got);
}

int FaultPlatform::write(int fd, const unsigned char* data, std::size_t count,
                         std::size_t& stored) {
  stored = 0;
  const Verdict v = before("write", count);
  if (v.refusal == 0) return target().write(fd, data, count, stored);
  if (!v.storedFirst) return v.refusal;
  // The target really stores the first part and reports its length in stored. If that write fails,
  // its own error wins over the planned refusal.
  const int rc = target().write(fd, data, *v.storedFirst, stored);
  return rc != 0 ? rc : v.refusal;
}

int FaultPlatform::seek(int fd, std::uint64_t offset) {
  if (const Verdict v = before("seek"); v.refusal != 0) return v.refusal;
  return target().seek(fd, offset);
}

int FaultPlatform::size(int fd, std::uint64_t& bytes) {
  if (const Verdict v = before("size"); v.refusal != 0) return v.refusal;
  return target().size(fd, bytes);
}

int FaultPlatform::truncate(int fd, std::uint64_t length) {
  if (const Verdict v = before("truncate"); v.refusal != 0) return v.refusal;
  return target().truncate(fd, length);
}

int FaultPlatform::sync(int fd) {
  if (const Verdict v = before("sync"); v.refusal != 0) return v.refusal;
  return target().sync(fd);
}

int FaultPlatform::close(int fd) {
  // A failed close still releases the descriptor, as on the real system.
  const int rc = target().close(fd);
  // Asked after the target has closed, so the call is counted and logged late, and a refusal here
  // hides the target's own result.
  if (const Verdict v = before("close"); v.refusal != 0) return v.refusal;
  return rc;
}

int FaultPlatform::fileInfo(int fd, FileInfo& info) {
  if (const Verdict v = before("fileInfo"); v.refusal != 0) return v.refusal;
  return target().fileInfo(fd, info);
}

int FaultPlatform::copyOwnerAndMode(int fd, const FileInfo& like, int likeFd) {
  if (const Verdict v = before("copyOwnerAndMode"); v.refusal != 0) return v.refusal;
  return target().copyOwnerAndMode(fd, like, likeFd);
}

int FaultPlatform::takeLease(int fd, Lease& lease) {
  // A refused call thus reports no lease, whatever the caller's variable held before.
  lease = Lease::Unavailable;
  if (const Verdict v = before("takeLease"); v.refusal != 0) return v.refusal;
  return target().takeLease(fd, lease);
}

int FaultPlatform::pathInfo(const std::string& path, PathInfo& info) {
  info = {};
  if (const Verdict v = before("pathInfo"); v.refusal != 0) return v.refusal;
  return target().pathInfo(path, info);
}

int FaultPlatform::fileInfoAt(const std::string& path, FileInfo& info) {
  if (const Verdict v = before("fileInfoAt"); v.refusal != 0) return v.refusal;
  return target().fileInfoAt(path, info);
}

int FaultPlatform::listDirectory(const std::string& dir, std::vector<DirEntry>& entries) {
  if (const Verdict v = before("listDirectory"); v.refusal != 0) return v.refusal;
  return target().listDirectory(dir, entries);
}

int FaultPlatform::remove(const std::string& path) {
  if (const Verdict v = before("remove"); v.refusal != 0) return v.refusal;
  return target().remove(path);
}

int FaultPlatform::renameNoReplace(const std::string& from, const std::string& to) {
  // The gate knows this call as "rename", so that is the name failCalls must be given and the one
  // operationLog shows.
  if (const Verdict v = before("rename"); v.refusal != 0) return v.refusal;
  return target().renameNoReplace(from, to);
}

int FaultPlatform::replace(const std::string& from, const std::string& to) {
  if (const Verdict v = before("replace"); v.refusal != 0) return v.refusal;
  return target().replace(from, to);
}

int FaultPlatform::exchange(const std::string& first, const std::string& second) {
  if (const Verdict v = before("exchange"); v.refusal != 0) return v.refusal;
  return target().exchange(first, second);
}

int FaultPlatform::leaseBroken(int fd, bool& broken) {
  if (const Verdict v = before("leaseBroken"); v.refusal != 0) return v.refusal;
  return target().leaseBroken(fd, broken);
}

int FaultPlatform::link(const std::string& from, const std::string& to) {
  if (const Verdict v = before("link"); v.refusal != 0) return v.refusal;
  return target().link(from, to);
}

int FaultPlatform::openDirectory(const std::string& dir, int& fd) {
  fd = -1;
  if (const Verdict v = before("openDirectory"); v.refusal != 0) return v.refusal;
  return target().openDirectory(dir, fd);
}

}  // namespace rt
