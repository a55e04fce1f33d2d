// NamedEvent: the user's runtime folder, and creating, setting, polling and
// resetting events held in files there.
#include "platform/namedevent.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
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

// The owner holds a write lock on the whole lock file, tied to its open
// file (dropped on close and when the owner dies). Whether it is held is
// asked without taking a lock, so a program asking at the very moment
// another one creates the event can never make the creator believe it
// exists already.
struct flock WholeFile(short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  return fl;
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
  m_name = name;
  m_manual = manualReset;
  int fd = OpenLockFile(lockPath);
  if (fd < 0) return false;
  struct flock fl = WholeFile(F_WRLCK);
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    ::close(fd);
    existed = errno == EAGAIN || errno == EACCES;
    return existed;
  }
  m_lockFd = fd;
  if (::mkfifo(fifoPath.c_str(), 0600) != 0 && errno != EEXIST) {
    Close();
    return false;
  }
  // Read and write, so the owner's end never sees end-of-file and writers
  // always find a reader while the event exists.
  m_fifoFd = ::open(fifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  struct stat st;
  if (m_fifoFd < 0 || fstat(m_fifoFd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    Close();
    return false;
  }
  // Bytes left by an owner that ended are not a request to this one.
  char buf[256];
  while (::read(m_fifoFd, buf, sizeof buf) > 0) {
  }
  return true;
}

bool NamedEvent::Set() {
  if (m_name.empty()) return false;
  if (owner()) {
    m_signalled = true;
    return true;
  }
  return SetExisting(m_name);
}

bool NamedEvent::Poll() {
  if (!owner()) return false;
  char buf[256];
  ssize_t n;
  while ((n = ::read(m_fifoFd, buf, sizeof buf)) > 0) m_signalled = true;
  bool was = m_signalled;
  if (!m_manual) m_signalled = false;
  return was;
}

void NamedEvent::Reset() {
  Poll();
  m_signalled = false;
}

void NamedEvent::Close() {
  if (m_fifoFd >= 0) ::close(m_fifoFd);
  m_fifoFd = -1;
  if (m_lockFd >= 0) ::close(m_lockFd);  // drops the lock: the event is gone
  m_lockFd = -1;
  m_signalled = false;
}

bool NamedEvent::Exists(const std::string& name) {
  std::string lockPath = PathFor(name, ".lock");
  if (lockPath.empty()) return false;
  int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct flock fl = WholeFile(F_RDLCK);
  bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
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
