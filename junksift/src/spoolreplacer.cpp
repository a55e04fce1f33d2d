// SpoolReplacer: the spare file written and swapped in for a spool file.
#include "spoolreplacer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "dataroots.h"
#include "platform/fsops.h"
#include "spoolfiles.h"

namespace {

// The folder part of a path, with its final "/".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// A spare's name in folder: the leftover name of a fresh spool number
// ("msg<id>.msg_temp") that no spool file or other file there has; "" when
// no number could be drawn.
std::string NewSpareName(const std::string& folder) {
  for (int attempt = 0; attempt < kSpoolCreateTries; ++attempt) {
    const int id = GetNextId();
    if (id < 0) break;
    const std::string spool = folder + "msg" + SpoolIdText(static_cast<uint32_t>(id)) + ".msg";
    if (::access(spool.c_str(), F_OK) != 0 && ::access((spool + "_temp").c_str(), F_OK) != 0) return spool + "_temp";
  }
  return {};
}

}  // namespace

SpoolReplacer::~SpoolReplacer() { DropSpare(); }

void SpoolReplacer::DropSpare() {
  if (!m_spare.empty()) ::unlink(m_spare.c_str());
  m_spare.clear();
}

SpoolReplacer::Outcome SpoolReplacer::Replace(const std::string& target, std::string_view head,
                                              std::string_view rest, std::string& usedPath) {
  const std::string folder = FolderOf(target);
  // An exchange needs both files in one file system: the spare stays in
  // the folder it was made in.
  if (!m_spare.empty() && folder != m_folder) DropSpare();
  bool keepSpare = m_exchange;
  if (m_spare.empty()) {
    m_spare = keepSpare ? NewSpareName(folder) : std::string();
    keepSpare = !m_spare.empty();
    if (!keepSpare) m_spare = target + "_temp";
    m_folder = folder;
  }
  usedPath = m_spare;
  // A spare that holds an older file is written over from its start and
  // cut to the new length (never emptied first, which would have ext4
  // write it out when it is closed).
  tw::UniqueFd fd(::open(m_spare.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  bool written = fd.valid() && tw::WriteAll(fd.get(), head.data(), head.size()) &&
                 tw::WriteAll(fd.get(), rest.data(), rest.size()) &&
                 ::ftruncate(fd.get(), static_cast<off_t>(head.size() + rest.size())) == 0;
  if (fd.valid()) written = ::close(fd.release()) == 0 && written;
  if (!written) {
    DropSpare();
    return Outcome::WriteFailed;
  }
  // Only a regular file is swapped out to become the spare; anything else
  // (none, a folder, a link) meets a plain rename, as it would without a
  // spare.
  struct stat st {};
  if (keepSpare && ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (::renameat2(AT_FDCWD, m_spare.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return Outcome::Replaced;
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) m_exchange = false;
  }
  if (::rename(m_spare.c_str(), target.c_str()) == 0) {
    m_spare.clear();
    return Outcome::Replaced;
  }
  DropSpare();
  return Outcome::RenameFailed;
}
