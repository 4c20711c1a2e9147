/*
 * Carries out requests on named files through a Platform, whose calls return 0 or a code that is
 * raised as a run error with the call and the name it concerns. Deletes, renames and replaces by
 * name test the text of the names first, then look at what the names stand for, and only then
 * change the disk, so a refusal by a check leaves the files as they were. No state outlives a call
 * except the descriptor in a HeldDirectory. replaceOpenFile builds on stillSameFile and
 * replaceFile and also reads the channel table, and so needs its channel open.
 */
#include "runtime/files.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "runtime/os_errors.h"

namespace rt {
namespace {

// A longer name is cut to this length, not refused: of 260 bytes the last 4 are ignored.
constexpr std::size_t kMaxDeleteName = 256;
// A longer name is refused, not cut: 127 bytes pass, 128 are kBadFileName.
constexpr std::size_t kMaxRenameName = 127;

// What a name to be moved or replaced stands for: a file, else 53.
PathInfo fileNamed(Platform& os, const Text& name, const Where& where) {
  PathInfo info;
  if (const int rc = os.pathInfo(name, info); rc != 0) {
    raiseFileError(os, FileCall::PathInfo, rc, name, where);
  }
  if (info.kind == PathKind::Missing) raiseNoFile(os, name, where);
  if (info.kind == PathKind::Directory) raise(err::kFileNotFound, where);
  return info;
}

// p and n walk the two texts, star is the last * met and resume the byte at which the part after
// it was last tried. "*.DAT" against "A.B.DAT": the first dot fits, D against B does not, so the
// try moves on until ".DAT" fits from byte 3 to the end.
bool globMatch(std::string_view pattern, std::string_view name) {
  // Greedy with a return to the last *, so no pattern takes more than
  // pattern × name steps.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (n < name.size()) {
    // The * is tested before the plain comparison; otherwise a * in the name itself would use up
    // the pattern's * as an ordinary byte.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // The last * takes one byte more and the part after it starts anew. Earlier ones need no
      // retry: what they could still take, the last can take as well.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // With the name used up only *s may be left over, so "A?" does not match "A".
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

void deleteFile(Platform& os, const Text& name, const Where& where) {
  // Cut before the checks, so a NUL or a wildcard beyond the limit has no effect.
  std::string path = name.substr(0, kMaxDeleteName);
  if (path.empty()) raise(err::kIllegalCall, where);
  if (hasNul(path)) raise(err::kBadFileName, where);
  if (path.back() == '/') path += "*.*";

  const std::size_t partStart = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
  const std::string prefix = path.substr(0, partStart);
  // A view into path, which must stay unchanged from here on.
  const std::string_view part = std::string_view(path).substr(partStart);

  if (!hasWildcard(part)) {
    PathInfo info;
    if (const int rc = os.pathInfo(path, info); rc != 0) {
      raiseFileError(os, FileCall::PathInfo, rc, path, where);
    }
    if (info.kind == PathKind::Missing) raiseNoFile(os, path, where);
    // The part is not empty, since a name ending in a slash has got its wildcards by now, so
    // front() is valid.
    if (info.kind == PathKind::Directory || part.front() == '.') raise(err::kFileNotFound, where);
    // Tested here because Unix removes a read-only file whenever its directory may be written.
    if (info.readOnly) raise(err::kAccessDenied, where);
    if (const int rc = os.remove(path); rc != 0) {
      raiseFileError(os, FileCall::Remove, rc, path, where);
    }
    return;
  }

  std::vector<DirEntry> entries;
  // Only the listing needs a name for the current directory; the matches keep the empty prefix.
  if (const int rc = os.listDirectory(prefix.empty() ? std::string(".") : prefix, entries);
      rc != 0) {
    raiseFileError(os, FileCall::ListDirectory, rc, path, where);
  }
  // Every match is checked before the first goes, so a read-only file
  // among them leaves them all.
  std::vector<std::string> victims;
  for (const DirEntry& entry : entries) {
    // The dot is looked for in the entry, not in the pattern, so "*H.DAT" does not reach ".H.DAT".
    if (entry.isDirectory || entry.name.empty() || entry.name.front() == '.') continue;
    if (!wildcardMatch(part, entry.name)) continue;
    std::string victim = prefix + entry.name;
    PathInfo info;
    if (const int rc = os.pathInfo(victim, info); rc != 0) {
      raiseFileError(os, FileCall::PathInfo, rc, victim, where);
    }
    if (info.kind == PathKind::Missing) continue;  // gone since the listing
    if (info.readOnly) raise(err::kAccessDenied, where);
    victims.push_back(std::move(victim));
  }
  // Also reached when all the matches went after the listing.
  if (victims.empty()) raise(err::kFileNotFound, where);
  // The first removal that fails ends the loop; files removed before it stay removed.
  for (const std::string& victim : victims) {
    if (const int rc = os.remove(victim); rc != 0) {
      raiseFileError(os, FileCall::Remove, rc, victim, where);
    }
  }
}

void renameFile(Platform& os, const Text& oldName, const Text& newName, const Where& where) {
  // Both names are tested before the disk is looked at, so a bad newName is reported even when
  // oldName names no file.
  for (const Text* name : {&newName, &oldName}) {
    if (name->size() > kMaxRenameName || hasWildcard(*name) || hasNul(*name)) {
      raise(err::kBadFileName, where);
    }
  }

  // An empty oldName is a file not found here, while replaceFile calls it a bad name.
  if (oldName.empty()) raise(err::kFileNotFound, where);
  // Called for its errors alone: with readOnly not looked at, a read-only file can be renamed.
  fileNamed(os, oldName, where);

  // One call that refuses to replace: testing for newName first would leave
  // a moment in which another file of that name could be lost.
  const int rc = os.renameNoReplace(oldName, newName);
  if (rc == 0) return;
  if (!cannotRenameWithoutReplacing(rc)) raiseFileError(os, FileCall::Rename, rc, newName, where);

  // The file system cannot rename without replacing. A second name that
  // refuses to replace, then the old name's removal, never replaces either.
  if (const int linked = os.link(oldName, newName); linked != 0) {
    raiseFileError(os, FileCall::Link, linked, newName, where);
  }
  // The file has both names by now, so a removal that fails loses no data but leaves both.
  if (const int removed = os.remove(oldName); removed != 0) {
    raiseFileError(os, FileCall::Remove, removed, oldName, where);
  }
}

void replaceFile(Platform& os, const Text& oldName, const Text& newName, const Where& where) {
  for (const Text* name : {&newName, &oldName}) {
    if (name->empty() || name->size() > kMaxRenameName || hasWildcard(*name) || hasNul(*name)) {
      raise(err::kBadFileName, where);
    }
  }
  fileNamed(os, oldName, where);
  // The file replaced is checked as a delete would check it.
  if (fileNamed(os, newName, where).readOnly) raise(err::kAccessDenied, where);
  if (const int rc = os.replace(oldName, newName); rc != 0) {
    raiseFileError(os, FileCall::Replace, rc, newName, where);
  }
}

bool stillSameFile(Platform& os, const Text& name, const FileInfo& was, const Where& where) {
  if (name.empty() || hasNul(name)) raise(err::kBadFileName, where);
  FileInfo now;
  // This look follows a symbolic link to its file, while pathInfo tells of the link itself.
  const int rc = os.fileInfoAt(name, now);
  // Tested before the general error, since a name that reaches nothing is an answer here.
  if (reachesNoFile(rc)) return false;
  if (rc != 0) raiseFileError(os, FileCall::FileInfoAt, rc, name, where);
  return now.sameFileUnchanged(was);
}

bool namesOneFile(Platform& os, const Text& first, const Text& second, const Where& where) {
  std::array<PathInfo, 2> info;
  const std::array<const Text*, 2> names = {&first, &second};
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i]->empty() || hasNul(*names[i])) raise(err::kBadFileName, where);
    if (const int rc = os.pathInfo(*names[i], info[i]); rc != 0) {
      raiseFileError(os, FileCall::PathInfo, rc, *names[i], where);
    }
    // Ends at once, so when the first name is no file the second is not even tested.
    if (info[i].kind != PathKind::File) return false;
  }
  // Inode numbers are unique only within one device, so both must agree. A symbolic link has an
  // inode of its own and so differs from its target.
  return info[0].device == info[1].device && info[0].inode == info[1].inode;
}

void syncDirectory(Platform& os, const Text& dir, const Where& where) {
  const std::string path = dir.empty() ? std::string(".") : dir;
  if (const int rc = os.syncDirectory(path); rc != 0) {
    raiseFileError(os, FileCall::SyncDirectory, rc, path, where);
  }
}

bool wildcardMatch(std::string_view pattern, std::string_view name) {
  if (globMatch(pattern, name)) return true;
  constexpr std::string_view kAnyExtension = ".*";
  // "NAME.*" against "NAME" fails at first for want of a dot, then matches with the last two bytes
  // cut off. A name with a dot gets no second try, or "*X.*" would match "A.X".
  return pattern.ends_with(kAnyExtension) && name.find('.') == std::string_view::npos &&
         globMatch(pattern.substr(0, pattern.size() - kAnyExtension.size()), name);
}

namespace {

// Removes a name that may still be another run's work file: only a file
// of no one else's, once its lock is had here, and still the file locked.
// Nothing when the lock tells nothing and the name alone decides.
std::optional<Leftover> removeIfUnheld(Platform& os, const std::string& path, const PathInfo& info,
                                       int& removed, const Where& where) {
  int fd = -1;
  const int rc = os.openLocked(path, fd);
  // Mode 0600 & 077 is 0, so the lock is believed; 0644 & 077 is 044, and the caller removes the
  // name regardless of the lock.
  if (heldByAnother(rc)) {
    // Held on a file others may open: the lock could be anyone's.
    if ((info.mode & 077) == 0) return Leftover::Held;
    return std::nullopt;
  }
  if (rc != 0) return std::nullopt;  // one this user may not read
  FileInfo locked;
  const int looked = os.fileInfo(fd, locked);
  PathInfo now;
  const int named = os.pathInfo(path, now);
  // The name may have passed to another file between the first look and the lock. Without this
  // comparison a file that is not the locked one could be removed.
  const bool same =
      looked == 0 && named == 0 && now.device == locked.device && now.inode == locked.inode;
  // Removed while the lock is still had, so before the close. A failure goes back through
  // `removed` for the caller to raise.
  if (same) removed = os.remove(path);
  (void)os.close(fd);
  // Raised only after the close, so that an error leaves no descriptor open.
  if (looked != 0) raiseFileError(os, FileCall::FileInfo, looked, path, where);
  if (named != 0) raiseFileError(os, FileCall::PathInfo, named, path, where);
  // Another run made a new one under the name meanwhile.
  if (!same) return Leftover::Held;
  return Leftover::Removed;
}

}  // namespace

Leftover removeLeftover(Platform& os, const Text& name, LeftoverRefusal& refusal,
                        const Where& where) {
  if (name.empty() || hasNul(name)) raise(err::kBadFileName, where);
  PathInfo info;
  if (const int rc = os.pathInfo(name, info); rc != 0) {
    raiseFileError(os, FileCall::PathInfo, rc, name, where);
  }
  if (info.kind == PathKind::Missing) return Leftover::None;
  // Filled in before anything is tried, so the caller has it when a removal raises.
  refusal.owner = info.owner;
  refusal.directory = info.kind == PathKind::Directory;
  int removed = 0;
  std::optional<Leftover> found;
  // Links and directories skip the lock and go straight to the removal by name.
  if (info.kind == PathKind::File && !info.symbolicLink) {
    found = removeIfUnheld(os, name, info, removed, where);
  }
  if (found == Leftover::Held) return *found;
  if (!found) removed = os.remove(name);
  // A name that vanished by itself meanwhile counts as removed: it is free either way.
  if (removed == 0 || reachesNoFile(removed)) return Leftover::Removed;
  refusal.sticky = refusedBySticky(removed);
  raiseFileError(os, FileCall::Remove, removed, name, where);
}

Replaced replaceOpenFile(ChannelTable& table, std::int16_t channel, const Text& name,
                         const Text& workName, const FileInfo& work, const Where& where) {
  Platform& os = table.os();
  const ChannelFile& file = findOpenChannel(table, channel, where).file();
  const FileInfo baseline = inputBaseline(table, channel, where);
  // Taken before the comparisons, so that a writer who comes later waits instead of slipping in
  // between them and the replace. Unavailable is no bar; the comparisons then stand alone.
  Lease lease = Lease::Unavailable;
  if (const int rc = os.takeLease(file.fd(), lease); rc != 0) {
    file.fail(FileCall::Lease, rc, where);
  }
  if (lease == Lease::OpenElsewhere) return Replaced::OpenElsewhere;
  // The descriptor shows the file that was read, the name shows what it reaches now; another file
  // moved over the name is caught by the second.
  if (!file.info(where).sameFileUnchanged(baseline) || !stillSameFile(os, name, baseline, where)) {
    return Replaced::Changed;
  }
  PathInfo now;
  if (const int rc = os.pathInfo(workName, now); rc != 0) {
    raiseFileError(os, FileCall::PathInfo, rc, workName, where);
  }
  // A symbolic link under workName is refused even if it leads to the work file, since the replace
  // would move the link.
  if (now.kind != PathKind::File || now.symbolicLink || now.device != work.device ||
      now.inode != work.inode) {
    return Replaced::WorkFileGone;
  }
  // This repeats the checks of a replace, so a read-only file still raises its error here.
  replaceFile(os, workName, name, where);
  return Replaced::Done;
}

HeldDirectory::HeldDirectory(Platform& os, const Text& dir, const Where& where)
    : os_(os), path_(dir.empty() ? std::string(".") : dir) {
  if (hasNul(path_)) raise(err::kBadFileName, where);
  int fd = -1;
  if (const int rc = os.openDirectory(path_, fd); rc != 0) {
    raiseFileError(os, FileCall::OpenDirectory, rc, path_, where);
  }
  // From here fd_ owns the descriptor and closes it.
  fd_ = OwnedDescriptor(os, fd);
}

void HeldDirectory::flush(const Where& where) const {
  // Works on the descriptor, so it reaches the directory that was opened even if its name has
  // changed since; path_ serves the error text.
  if (const int rc = os_.sync(fd_.get()); rc != 0) {
    raiseFileError(os_, FileCall::SyncDirectory, rc, path_, where);
  }
}

bool isSymbolicLink(Platform& os, const Text& name, const Where& where) {
  if (name.empty() || hasNul(name)) raise(err::kBadFileName, where);
  PathInfo info;
  if (const int rc = os.pathInfo(name, info); rc != 0) {
    raiseFileError(os, FileCall::PathInfo, rc, name, where);
  }
  return info.symbolicLink;
}

std::int64_t fileSize(Platform& os, const Text& name, const Where& where) {
  if (name.empty() || hasNul(name)) raise(err::kBadFileName, where);
  PathInfo info;
  if (const int rc = os.pathInfo(name, info); rc != 0) {
    raiseFileError(os, FileCall::PathInfo, rc, name, where);
  }
  // -1 tells a missing file from an empty one, whose size is 0.
  if (info.kind == PathKind::Missing) return -1;
  return static_cast<std::int64_t>(info.size);
}

}  // namespace rt
