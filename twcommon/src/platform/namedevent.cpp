// NamedEvent: the user's runtime folder, and creating, setting, polling and
// resetting events held in files there.
#include "platform/namedevent.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"

namespace tw {
namespace {

// A folder is safe when it is ours and no one else may write into it.
bool SafeFolder(const std::string& dir) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

int OpenLockFile(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace

std::string NamedEvent::RuntimeFolder() {
  std::string dir;
  const char* xdg = getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg)
    dir = std::string(xdg) + "/hollowmere";
  else
    dir = "/tmp/hollowmere-" + std::to_string(getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return SafeFolder(dir) ? dir : std::string();
}

std::string NamedEvent::PathFor(const std::string& name, const char* suffix) {
  std::string dir = RuntimeFolder();
  if (dir.empty() || name.empty()) return {};
  std::string file;
  for (char c : name) file += (c == '/' || c == '\0') ? '_' : c;
  std::string path;
  if (!FormatPath(path, "%s/%s%s", dir.c_str(), file.c_str(), suffix)) return {};
  return path;
}

bool NamedEvent::Create(const std::string& name, bool manualReset, bool& existed) {
  Close();
  existed = false;
  std::string lockPath = PathFor(name, ".lock");
  std::string fifoPath = PathFor(name, ".fifo");
  if (lockPath.empty() || fifoPath.empty()) return false;
  name_ = name;
  manual_ = manualReset;
  int fd = OpenLockFile(lockPath);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    existed = errno == EWOULDBLOCK;
    return existed;
  }
  lockFd_ = fd;
  if (::mkfifo(fifoPath.c_str(), 0600) != 0 && errno != EEXIST) {
    Close();
    return false;
  }
  // Read and write, so the owner's end never sees end-of-file and writers
  // always find a reader while the event exists.
  fifoFd_ = ::open(fifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  struct stat st;
  if (fifoFd_ < 0 || fstat(fifoFd_, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    Close();
    return false;
  }
  // Bytes left by an owner that ended are not a request to this one.
  char buf[256];
  while (::read(fifoFd_, buf, sizeof buf) > 0) {
  }
  return true;
}

bool NamedEvent::Set() {
  if (name_.empty()) return false;
  if (owner()) {
    signalled_ = true;
    return true;
  }
  return SetExisting(name_);
}

bool NamedEvent::Poll() {
  if (!owner()) return false;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fifoFd_, buf, sizeof buf)) > 0) signalled_ = true;
  bool was = signalled_;
  if (!manual_) signalled_ = false;
  return was;
}

void NamedEvent::Reset() {
  Poll();
  signalled_ = false;
}

void NamedEvent::Close() {
  if (fifoFd_ >= 0) ::close(fifoFd_);
  fifoFd_ = -1;
  if (lockFd_ >= 0) ::close(lockFd_);  // drops the lock: the event is gone
  lockFd_ = -1;
  signalled_ = false;
}

bool NamedEvent::Exists(const std::string& name) {
  std::string lockPath = PathFor(name, ".lock");
  if (lockPath.empty()) return false;
  int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

bool NamedEvent::SetExisting(const std::string& name) {
  if (!Exists(name)) return false;
  std::string fifoPath = PathFor(name, ".fifo");
  int fd = ::open(fifoPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
  if (ok) {
    char one = 1;
    ssize_t n = ::write(fd, &one, 1);
    // A full pipe means the event is set already.
    ok = n == 1 || errno == EAGAIN;
  }
  ::close(fd);
  return ok;
}

}  // namespace tw
