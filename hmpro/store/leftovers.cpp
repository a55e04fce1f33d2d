// Removing the files a killed writer left being written.
#include "leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "dayfilelock.h"
#include "platform/fsops.h"
#include "twsystem.h"

namespace {

bool EndsWith(const std::string& name, const std::string& suffix) {
  // The name must be strictly longer than the suffix, so a file named just ".part" or "_temp" is
  // skipped, and cutting the suffix never leaves an empty name.
  return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> NamesEndingWith(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> names;
  // Whatever the folder pattern lets through, the suffix is checked again case-sensitively on the
  // name itself; folders are skipped.
  for (TWDir dir(folder.c_str(), ("*" + suffix).c_str()); !dir.atEnd(); dir.moveNext()) {
    std::string name = dir.fileName();
    if (!dir.isDir() && EndsWith(name, suffix)) names.push_back(std::move(name));
  }
  return names;
}

std::string WithSlash(std::string folder) {
  // A slash is added only when missing, so file names can be appended to the result directly.
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

int RemovePartLeftovers(const std::string& folder) {
  const std::string base = WithSlash(folder);
  int removed = 0;
  for (const std::string& name : NamesEndingWith(base, kPartSuffix)) {
    const std::string path = base + name;
    tw::UniqueFd fd = tw::OpenRegularFile(path.c_str(), O_RDONLY | O_NOFOLLOW);
    tw::FileLock lock;
    // A lock that cannot be taken means a writer still holds the file, and it is skipped; so is a
    // file that cannot be opened, a link included (O_NOFOLLOW).
    if (!fd.valid() || !lock.Acquire(fd.get(), tw::FileLock::Exclusive, 1, 0)) continue;
    // Still the file the name gives (not one made anew meanwhile).
    struct stat held {}, named {};
    if (::fstat(fd.get(), &held) != 0 || ::lstat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev)
      continue;
    // The descriptor and lock live until the end of this iteration, so the lock is still held
    // while the name is unlinked.
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  // The folder is synced only when something was removed.
  if (removed > 0) tw::SyncFolder(base);
  return removed;
}

int RemoveRewriteLeftovers(const std::string& folder) {
  const std::string base = WithSlash(folder);
  const std::string suffix = kRewriteSuffix;
  int removed = 0;
  for (const std::string& name : NamesEndingWith(base, suffix)) {
    // "JQ030101.txt_temp" gives the day file "JQ030101.txt".
    const std::string dayFile = base + name.substr(0, name.size() - suffix.size());
    // The rewrite is made while the day file's writers' lock is held.
    LockedDayFile locked;
    // Open fails when the day file is gone or its writers' lock is held, and the rewrite is then
    // left alone; otherwise `locked` keeps the lock through the unlink below.
    if (locked.Open(dayFile, O_RDONLY, tw::FileLock::Exclusive, 1, 0) != LockedDayFile::Result::Locked) continue;
    if (::unlink((base + name).c_str()) == 0) ++removed;
  }
  if (removed > 0) tw::SyncFolder(base);
  return removed;
}
