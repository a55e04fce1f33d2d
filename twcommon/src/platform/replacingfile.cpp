// Replacing a file whole: write beside it, then rename over it.
#include "platform/replacingfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"

namespace tw {

ReplacingFile::ReplacingFile(std::string target, std::string tempPath, int mode, Sync sync)
    : m_target(std::move(target)), m_temp(std::move(tempPath)), m_sync(sync) {
  // An empty temporary name, as TempBeside gives for an over-long path, leaves the object invalid
  // with nothing created.
  if (m_temp.empty()) return;
  // O_TRUNC clears a leftover of that name, O_NOFOLLOW refuses a symbolic link there, and mode
  // applies only when the file is created.
  int fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return;
  m_file = fdopen(fd, "wb");
  // If stdio cannot wrap the descriptor, the temporary is closed and removed, so an invalid object
  // leaves nothing behind.
  if (!m_file) {
    ::close(fd);
    ::unlink(m_temp.c_str());
  }
}

ReplacingFile::~ReplacingFile() { Abandon(); }

std::string ReplacingFile::TempBeside(const std::string& target) {
  std::string tmp;
  if (!FormatPath(tmp, "%s.%d.tmpw", target.c_str(), static_cast<int>(getpid()))) return {};
  return tmp;
}

void ReplacingFile::KeepTargetMode() {
  struct stat st;
  // The mask keeps the permission, set-id and sticky bits; nothing changes when the target does
  // not exist yet.
  if (m_file && ::stat(m_target.c_str(), &st) == 0) ::fchmod(fileno(m_file), st.st_mode & 07777);
}

bool ReplacingFile::Write(std::string_view data) {
  return m_file && (data.empty() || fwrite(data.data(), 1, data.size(), m_file) == data.size());
}

ReplacingFile::Outcome ReplacingFile::Commit() {
  if (!m_file) return Outcome::WriteFailed;
  // Each later step runs even after a failure so the stream is always closed; only a flushed, and
  // with ToDisk synced, file is renamed.
  bool ok = fflush(m_file) == 0 && !ferror(m_file);
  if (ok && m_sync == Sync::ToDisk) ok = ::fsync(fileno(m_file)) == 0;
  ok = (fclose(m_file) == 0) && ok;
  // Cleared before any return, so a second Commit gives WriteFailed and the destructor's Abandon
  // does nothing.
  m_file = nullptr;
  if (!ok) {
    ::unlink(m_temp.c_str());
    return Outcome::WriteFailed;
  }
  if (::rename(m_temp.c_str(), m_target.c_str()) != 0) {
    ::unlink(m_temp.c_str());
    return Outcome::RenameFailed;
  }
  return Outcome::Replaced;
}

void ReplacingFile::Abandon() {
  if (!m_file) return;
  fclose(m_file);
  m_file = nullptr;
  ::unlink(m_temp.c_str());
}

}  // namespace tw
