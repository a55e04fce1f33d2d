// Replacing a file whole: write beside it, then rename over it.
#include "platform/replacingfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"

namespace tw {

ReplacingFile::ReplacingFile(std::string target, std::string tempPath, int mode, Sync sync)
    : target_(std::move(target)), temp_(std::move(tempPath)), sync_(sync) {
  if (temp_.empty()) return;
  int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return;
  file_ = fdopen(fd, "wb");
  if (!file_) {
    ::close(fd);
    ::unlink(temp_.c_str());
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
  if (file_ && ::stat(target_.c_str(), &st) == 0) ::fchmod(fileno(file_), st.st_mode & 07777);
}

bool ReplacingFile::Write(std::string_view data) {
  return file_ && (data.empty() || fwrite(data.data(), 1, data.size(), file_) == data.size());
}

ReplacingFile::Outcome ReplacingFile::Commit() {
  if (!file_) return Outcome::WriteFailed;
  bool ok = fflush(file_) == 0 && !ferror(file_);
  if (ok && sync_ == Sync::ToDisk) ok = ::fsync(fileno(file_)) == 0;
  ok = (fclose(file_) == 0) && ok;
  file_ = nullptr;
  if (!ok) {
    ::unlink(temp_.c_str());
    return Outcome::WriteFailed;
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    ::unlink(temp_.c_str());
    return Outcome::RenameFailed;
  }
  return Outcome::Replaced;
}

void ReplacingFile::Abandon() {
  if (!file_) return;
  fclose(file_);
  file_ = nullptr;
  ::unlink(temp_.c_str());
}

}  // namespace tw
