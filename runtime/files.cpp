/*
 * Deletes, renames and inspects files by name through the platform, raising an error when it
 * refuses. A deletion or a rename checks the name first, then asks pathInfo what it stands for,
 * and only then changes anything. A deletion with wildcards lists one directory and works in two
 * passes, all checks before the first removal. A rename has a second way, link and remove, for
 * file systems without a non-replacing rename.
 */
#include "runtime/files.h"

#include <string>
#include <vector>

#include "runtime/os_errors.h"

namespace rt {
namespace {

constexpr std::size_t kMaxDeleteName = 256;
constexpr std::size_t kMaxRenameName = 127;

bool globMatch(std::string_view pattern, std::string_view name) {
  // Greedy with a return to the last *, so no pattern takes more than
  // pattern × name steps.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (n < name.size()) {
    // The star is tested before equality, or a * in the name itself would use it up as an ordinary
    // byte.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // Lets the last star take one byte more and tries the rest of the pattern again. For *.DAT
      // against A.B.DAT the dot at 1 fits but D fails on B, so the search resumes at 2 and
      // succeeds from the dot at 3.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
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

PathInfo namedFile(Platform& os, const Text& name, const Where& where) {
  PathInfo info;
  if (const int rc = os.pathInfo(name, info); rc != 0) {
    raiseFileError(os, FileCall::PathInfo, rc, name, where);
  }
  if (info.kind == PathKind::Missing) raiseNoFile(os, name, where);
  if (info.kind == PathKind::Directory) raise(err::kFileNotFound, where);
  return info;
}

void deleteFile(Platform& os, const Text& name, const Where& where) {
  // The cut comes before the checks, so whatever lies past 256 bytes, even a wildcard or a NUL,
  // has no effect.
  std::string path = name.substr(0, kMaxDeleteName);
  if (path.empty()) raise(err::kIllegalCall, where);
  if (hasNul(path)) raise(err::kBadFileName, where);
  if (path.back() == '/') path += "*.*";

  const std::size_t partStart = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
  const std::string prefix = path.substr(0, partStart);
  const std::string_view part = std::string_view(path).substr(partStart);

  if (!hasWildcard(part)) {
    PathInfo info;
    if (const int rc = os.pathInfo(path, info); rc != 0) {
      raiseFileError(os, FileCall::PathInfo, rc, path, where);
    }
    if (info.kind == PathKind::Missing) raiseNoFile(os, path, where);
    if (info.kind == PathKind::Directory || part.front() == '.') raise(err::kFileNotFound, where);
    // POSIX removal needs write access to the directory, not to the file, so a read-only file has
    // to be caught here.
    if (info.readOnly) raise(err::kAccessDenied, where);
    if (const int rc = os.remove(path); rc != 0) {
      raiseFileError(os, FileCall::Remove, rc, path, where);
    }
    return;
  }

  std::vector<DirEntry> entries;
  if (const int rc = os.listDirectory(prefix.empty() ? std::string(".") : prefix, entries);
      rc != 0) {
    raiseFileError(os, FileCall::ListDirectory, rc, path, where);
  }
  // Every match is checked before the first goes, so a read-only file
  // among them leaves them all.
  std::vector<std::string> victims;
  for (const DirEntry& entry : entries) {
    // Hidden names are dropped before matching, so even a pattern that begins with a dot does not
    // reach them.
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
  if (victims.empty()) raise(err::kFileNotFound, where);
  // A refusal ends the loop: files removed so far stay gone, and the later ones stay in place.
  for (const std::string& victim : victims) {
    if (const int rc = os.remove(victim); rc != 0) {
      raiseFileError(os, FileCall::Remove, rc, victim, where);
    }
  }
}

void renameFile(Platform& os, const Text& oldName, const Text& newName, const Where& where) {
  for (const Text* name : {&newName, &oldName}) {
    // Both names are judged before the file system is asked, so a bad new name is reported even
    // when the old file is missing.
    if (name->size() > kMaxRenameName || hasWildcard(*name) || hasNul(*name)) {
      raise(err::kBadFileName, where);
    }
  }

  if (oldName.empty()) raise(err::kFileNotFound, where);
  (void)namedFile(os, oldName, where);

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
  // A refusal at this point leaves the file with both names.
  if (const int removed = os.remove(oldName); removed != 0) {
    raiseFileError(os, FileCall::Remove, removed, oldName, where);
  }
}

bool wildcardMatch(std::string_view pattern, std::string_view name) {
  if (globMatch(pattern, name)) return true;
  constexpr std::string_view kAnyExtension = ".*";
  // For NAME.* against NAME the first try finds no dot to match; this one drops the last two
  // characters and compares NAME with NAME. Without the test for a dot, *X.* would match A.X,
  // because *X does.
  return pattern.ends_with(kAnyExtension) && name.find('.') == std::string_view::npos &&
         globMatch(pattern.substr(0, pattern.size() - kAnyExtension.size()), name);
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
  // Checked apart from rc, since a missing file is an answer and not a refusal.
  if (info.kind == PathKind::Missing) return -1;
  return static_cast<std::int64_t>(info.size);
}

}  // namespace rt
