#include "runtime/replace.h"

#include <array>
#include <optional>
#include <string>

#include "runtime/files.h"
#include "runtime/os_errors.h"
#include "runtime/program.h"

namespace rt {
namespace {

constexpr std::size_t kMaxReplaceName = 127;

// A NUL would cut the name short on its way to the operating system.
bool hasNul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

void checkName(const Text& name, const Where& where) {
  if (name.empty() || hasNul(name)) raise(err::kBadFileName, where);
}

// How a work file left by a stopped run is told from a live run's on a
// network file system, where a lock may cover one host only (sshfs) or be
// let go a moment after its holder was killed (GlusterFS): its lock is
// tried for kLockTries pauses at most, and once had, the file must stay
// as it is for kWatchMs more. A live run writes its work file without a
// pause until its flush, and then renames it, so its file changes or goes;
// a stopped one's stays.
constexpr int kLockTries = 10;
constexpr std::uint32_t kLockPauseMs = 100;
constexpr std::uint32_t kWatchMs = 1000;

bool sameInode(const PathInfo& name, const FileInfo& file) {
  return name.kind == PathKind::File && !name.symbolicLink && name.device == file.device &&
         name.inode == file.inode;
}

// Removes a name that may still be another run's work file: only once its
// lock is had here and it has stayed unchanged while watched, and still the
// file locked. Nothing when the lock tells nothing and the name alone
// decides.
std::optional<Leftover> removeIfUnheld(Platform& os, const std::string& path, const PathInfo& info,
                                       int& removed, const Where& where,
                                       const std::string* keepAs = nullptr) {
  int fd = -1;
  int rc = os.openLocked(path, fd);
  for (int tries = 1; heldByAnother(rc) && tries < kLockTries; ++tries) {
    os.pause(kLockPauseMs);
    PathInfo now;
    // Renamed or replaced meanwhile: its run was alive.
    if (os.pathInfo(path, now) != 0 || now.kind != PathKind::File || now.inode != info.inode ||
        now.device != info.device) {
      return Leftover::Held;
    }
    rc = os.openLocked(path, fd);
  }
  if (heldByAnother(rc)) {
    // Held on a file others may open: the lock could be anyone's.
    if ((info.mode & 077) == 0) return Leftover::Held;
    return std::nullopt;
  }
  // Gone since the look at the name, which a network file system may have
  // answered from its cache: a removal by the name now could take another
  // run's new work file.
  if (reachesNoFile(rc) || staleHandle(rc)) return Leftover::None;
  if (rc != 0) return std::nullopt;  // one this user may not read
  const OwnedDescriptor held(os, fd);
  FileInfo locked;
  if (const int looked = os.fileInfo(fd, locked); looked != 0) {
    raiseFileError(os, FileCall::FileInfo, looked, path, where);
  }
  // Another run made a new one under the name meanwhile.
  if (locked.device != info.device || locked.inode != info.inode) return Leftover::Held;
  // Watched whatever its mode: a live run's file is no longer private
  // once given the access of the file it replaces, just before its rename,
  // and a lock taken on another host is not seen here (sshfs).
  {
    os.pause(kWatchMs);
    FileInfo later;
    if (const int looked = os.fileInfo(fd, later); looked != 0) {
      // Where a look at an open file goes by its name (sshfs), a live
      // run's work file renamed meanwhile is no longer found: nothing is
      // left to remove, and the name is free.
      if (reachesNoFile(looked) || staleHandle(looked)) return Leftover::None;
      raiseFileError(os, FileCall::FileInfo, looked, path, where);
    }
    // Changed, or only its status taken in from the server: a name the
    // server's listing lacks was a cache's (GlusterFS opens through a name
    // renamed away the file it became, whose change time the rename moved),
    // and is free.
    if (!later.sameFileUnchanged(locked)) {
      return listedByItsDirectory(os, path) ? Leftover::Held : Leftover::None;
    }
  }
  // The name must still reach that file, as it was: where inode numbers
  // follow names (sshfs), another run's new work file would pass a look at
  // the number alone.
  // A name that reaches nothing now was only a cache's (GlusterFS keeps a
  // name the other host renamed away for a second, and opens through it
  // the file it has become), or its run renamed it into place: either
  // way nothing is removed, and the name is free.
  PathInfo now;
  if (const int named = os.pathInfo(path, now); named != 0) {
    if (staleHandle(named)) return Leftover::None;
    raiseFileError(os, FileCall::PathInfo, named, path, where);
  }
  if (now.kind == PathKind::Missing) return Leftover::None;
  if (!sameInode(now, locked)) return Leftover::Held;
  FileInfo named;
  if (const int at = os.fileInfoAt(path, named); at != 0 || !named.sameFileUnchanged(locked)) {
    return reachesNoFile(at) || staleHandle(at) ? Leftover::None : Leftover::Held;
  }
  removed = keepAs != nullptr ? os.replace(path, *keepAs) : os.remove(path);
  return Leftover::Removed;
}

// Whether the name still names the work file `work` describes, itself and
// not through a link.
bool namesWorkFile(Platform& os, const Text& workName, const FileInfo& work, const Where& where) {
  PathInfo now;
  if (const int rc = os.pathInfo(workName, now); rc != 0) {
    raiseFileError(os, FileCall::PathInfo, rc, workName, where);
  }
  return now.kind == PathKind::File && !now.symbolicLink && now.device == work.device &&
         now.inode == work.inode;
}

// The checks of replaceFile, which change nothing.
void checkReplace(Platform& os, const Text& oldName, const Text& newName, const Where& where) {
  for (const Text* name : {&newName, &oldName}) {
    if (name->empty() || name->size() > kMaxReplaceName ||
        name->find_first_of("?*") != Text::npos || hasNul(*name)) {
      raise(err::kBadFileName, where);
    }
  }
  (void)namedFile(os, oldName, where);
  // The file replaced is checked as a delete would check it.
  if (namedFile(os, newName, where).readOnly) raise(err::kAccessDenied, where);
}

}  // namespace

Leftover removeLeftover(Platform& os, const Text& name, LeftoverRefusal& refusal,
                        const Where& where) {
  checkName(name, where);
  PathInfo info;
  if (const int rc = os.pathInfo(name, info); rc != 0) {
    raiseFileError(os, FileCall::PathInfo, rc, name, where);
  }
  if (info.kind == PathKind::Missing) return Leftover::None;
  refusal.owner = info.owner;
  refusal.directory = info.kind == PathKind::Directory;
  int removed = 0;
  std::optional<Leftover> found;
  if (info.kind == PathKind::File && !info.symbolicLink) {
    found = removeIfUnheld(os, name, info, removed, where);
  }
  if (found == Leftover::Held || found == Leftover::None) return *found;
  if (!found) removed = os.remove(name);
  if (removed == 0 || reachesNoFile(removed)) return Leftover::Removed;
  refusal.sticky = refusedBySticky(removed);
  raiseFileError(os, FileCall::Remove, removed, name, where);
}

Leftover keepLeftover(Platform& os, const Text& name, const Text& kept, const Where& where) {
  checkName(name, where);
  checkName(kept, where);
  PathInfo info;
  if (const int rc = os.pathInfo(name, info); rc != 0) {
    raiseFileError(os, FileCall::PathInfo, rc, name, where);
  }
  if (info.kind != PathKind::File || info.symbolicLink) return Leftover::None;
  int moved = 0;
  const std::string keepAs = kept;
  const std::optional<Leftover> found = removeIfUnheld(os, name, info, moved, where, &keepAs);
  // A file the lock tells nothing of is another user's: it is left alone.
  if (!found) return Leftover::Held;
  if (*found != Leftover::Removed) return *found;
  if (moved == 0) return Leftover::Removed;
  if (reachesNoFile(moved)) return Leftover::None;
  raiseFileError(os, FileCall::Replace, moved, kept, where);
}

void dropSecondName(Platform& os, const Text& target, const Text& work, const Where& where) {
  if (!namesOneFile(os, target, work, where)) return;
  // A name gone by the removal was a cache's (a network file system's,
  // whose client kept the work file's name for the file it became).
  if (const int rc = os.remove(work); rc != 0 && !reachesNoFile(rc)) {
    raiseFileError(os, FileCall::Remove, rc, work, where);
  }
}

void openOutputToReplace(ChannelTable& table, std::int16_t channel, const Text& name,
                         std::int16_t replaced, const Where& where) {
  (void)findOpenChannel(table, replaced, where);
  openNewOutput(table, channel, name, where);
}

void openNewOutput(ChannelTable& table, std::int16_t channel, const Text& name,
                   const Where& where) {
  openPrivateOutput(table, channel, name, where);
}

void giveReplacedAccess(ChannelTable& table, std::int16_t channel, std::int16_t replaced,
                        const Where& where) {
  const ChannelFile& like = findOpenChannel(table, replaced, where).file();
  const ChannelFile& file = findOpenChannel(table, channel, where).file();
  if (const int rc = table.os().copyOwnerAndMode(file.fd(), like.info(where), like.fd()); rc != 0) {
    file.fail(FileCall::CopyOwnerAndMode, rc, where);
  }
}

FileInfo finishWorkFile(ChannelTable& table, std::int16_t channel, const Where& where) {
  syncChannel(table, channel, where);
  return channelFileInfo(table, channel, where);
}

Replaced replaceOpenFile(ChannelTable& table, std::int16_t channel, const Text& name,
                         const Text& workName, const FileInfo& work, bool* exchanged,
                         const Where& where) {
  Platform& os = table.os();
  if (exchanged != nullptr) *exchanged = false;
  const ChannelFile& file = findOpenChannel(table, channel, where).file();
  const FileInfo baseline = inputBaseline(table, channel, where);
  Lease lease = Lease::Unavailable;
  if (const int rc = os.takeLease(file.fd(), lease); rc != 0) {
    file.fail(FileCall::Lease, rc, where);
  }
  if (lease == Lease::OpenElsewhere) return Replaced::OpenElsewhere;
  if (!file.info(where).sameFileUnchanged(baseline) || !stillSameFile(os, name, baseline, where)) {
    return Replaced::Changed;
  }
  if (!namesWorkFile(os, workName, work, where)) return Replaced::WorkFileGone;
  checkReplace(os, workName, name, where);
  if (lease != Lease::Held) closeChannel(table, channel, where);
  // The two files trade names, so the old one keeps a name until it is
  // known to be the file read and no writer waits on it; else they trade
  // back, and the writer's open reaches the quote file.
  const int swapped = os.exchange(workName, name);
  if (cannotRenameWithoutReplacing(swapped)) {
    // A rename over a file that is open here is two steps on a network
    // file system (sshfs hides the open file under another name first), so
    // the quote file is closed first: the lease's last word, then the close.
    if (lease == Lease::Held) {
      bool waiting = false;
      if (const int rc = os.leaseBroken(file.fd(), waiting); rc != 0) {
        file.fail(FileCall::Lease, rc, where);
      }
      if (waiting) return Replaced::OpenElsewhere;
      closeChannel(table, channel, where);
    }
    if (const int rc = os.replace(workName, name); rc != 0) {
      raiseFileError(os, FileCall::Replace, rc, name, where);
    }
    return Replaced::Done;
  }
  if (swapped != 0) raiseFileError(os, FileCall::Replace, swapped, name, where);
  if (exchanged != nullptr) *exchanged = true;
  bool waiting = false;
  const int looked = lease == Lease::Held ? os.leaseBroken(file.fd(), waiting) : 0;
  PathInfo old;
  const int named = os.pathInfo(workName, old);
  const bool same = looked == 0 && named == 0 && old.kind == PathKind::File && !old.symbolicLink &&
                    old.device == baseline.device && old.inode == baseline.inode;
  if (!same || waiting) {
    if (const int rc = os.exchange(workName, name); rc != 0) {
      raiseFileError(os, FileCall::Replace, rc, name, where);
    }
    if (looked != 0) file.fail(FileCall::Lease, looked, where);
    if (named != 0) raiseFileError(os, FileCall::PathInfo, named, workName, where);
    return waiting ? Replaced::OpenElsewhere : Replaced::Changed;
  }
  return Replaced::Done;
}

void dropReplaced(Platform& os, const Text& workName, const Where& where) {
  checkName(workName, where);
  if (const int rc = os.remove(workName); rc != 0 && !reachesNoFile(rc)) {
    raiseFileError(os, FileCall::Remove, rc, workName, where);
  }
}

Replaced placeNewFile(Platform& os, const Text& workName, const Text& name, const FileInfo& work,
                      const Where& where) {
  if (!stillSameFile(os, workName, work, where)) return Replaced::WorkFileGone;
  renameFile(os, workName, name, where);
  return Replaced::Done;
}

void replaceFile(Platform& os, const Text& oldName, const Text& newName, const Where& where) {
  checkReplace(os, oldName, newName, where);
  if (const int rc = os.replace(oldName, newName); rc != 0) {
    raiseFileError(os, FileCall::Replace, rc, newName, where);
  }
}

bool stillSameFile(Platform& os, const Text& name, const FileInfo& was, const Where& where) {
  checkName(name, where);
  FileInfo now;
  const int rc = os.fileInfoAt(name, now);
  if (reachesNoFile(rc)) return false;
  if (rc != 0) raiseFileError(os, FileCall::FileInfoAt, rc, name, where);
  return now.sameFileUnchanged(was);
}

bool namesOneFile(Platform& os, const Text& first, const Text& second, const Where& where) {
  std::array<PathInfo, 2> info;
  const std::array<const Text*, 2> names = {&first, &second};
  for (std::size_t i = 0; i < names.size(); ++i) {
    checkName(*names[i], where);
    if (const int rc = os.pathInfo(*names[i], info[i]); rc != 0) {
      raiseFileError(os, FileCall::PathInfo, rc, *names[i], where);
    }
    if (info[i].kind != PathKind::File) return false;
  }
  return info[0].device == info[1].device && info[0].inode == info[1].inode;
}

HeldDirectory::HeldDirectory(Platform& os, const Text& dir, const Where& where)
    : os_(os), path_(dir.empty() ? std::string(".") : dir) {
  if (hasNul(path_)) raise(err::kBadFileName, where);
  int fd = -1;
  if (const int rc = os.openDirectory(path_, fd); rc != 0) {
    raiseFileError(os, FileCall::OpenDirectory, rc, path_, where);
  }
  fd_ = OwnedDescriptor(os, fd);
}

void HeldDirectory::flush(const Where& where) const {
  if (const int rc = os_.sync(fd_.get()); rc != 0) {
    raiseFileError(os_, FileCall::SyncDirectory, rc, path_, where);
  }
}

Replaced installWorkFile(ChannelTable& table, const HeldDirectory& here,
                         const WorkFileInstall& install, InstallStep& step, const Where& where) {
  Platform& os = table.os();
  const bool first = install.replaced == 0;
  // Whoever could read the old file may read the new one, no one else;
  // until now it was this run's alone.
  step = InstallStep::Access;
  if (!first) giveReplacedAccess(table, install.work, install.replaced, where);
  // The copy, and whose it is, must be on the disk itself before it
  // replaces the original.
  step = InstallStep::Finish;
  const FileInfo work = finishWorkFile(table, install.work, where);
  step = InstallStep::Rename;
  bool exchanged = false;
  {
    // Once renamed, the work file's name may be another run's.
    const StopSignalsHeld held(os);
    const Replaced replaced = first ? placeNewFile(os, install.workName, install.name, work, where)
                                    : replaceOpenFile(table, install.replaced, install.name,
                                                      install.workName, work, &exchanged, where);
    if (replaced != Replaced::Done) return replaced;
    sayOnStop(os, install.program, install.done);
  }
  // After a plain rename the work file's name is free, and may be another
  // run's already.
  step = InstallStep::DropOld;
  if (exchanged) dropReplaced(os, install.workName, where);
  // The work file's lock, held to here, keeps another run from taking it
  // for a leftover; the replaced file's close lets go of the lease, which
  // holds up every open for writing.
  step = InstallStep::CloseWork;
  closeChannel(table, install.work, where);
  step = InstallStep::Flush;
  closeAll(table, where);
  here.flush(where);
  return Replaced::Done;
}

}  // namespace rt
