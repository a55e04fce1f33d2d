// The program's folder, path formatting that refuses overlong paths, base
// names and folder creation.
#include "platform/paths.h"

#include <cerrno>
#include <cstdarg>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/textfmt.h"

namespace tw {

namespace {

// readlink does not end the text with a terminator and cuts silently when the buffer is full. It
// is given one byte less than the buffer, and a result that fills all of that is refused as
// possibly cut. The folder is the text before the last "/": "/opt/tw/bin/tool" gives
// "/opt/tw/bin", and "/tool" gives "/" rather than an empty string.
std::string ReadProgramFolder() {
  char buf[kMaxPath];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf - 1) return {};
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  path.resize(slash == 0 ? 1 : slash);
  return path;
}

}  // namespace

std::string ProgramFolder() {
  // Read once: the settings roots ask for it at every open of a key, some
  // once a message.
  static const std::string folder = ReadProgramFolder();
  return folder;
}

bool FormatPath(char* buf, size_t size, const char* fmt, ...) {
  if (size == 0) return false;
  va_list ap;
  va_start(ap, fmt);
  // A result that needs size bytes or more did not fit: with size 8, "/tmp/abcdef" gives n = 11,
  // so buf is emptied and the call returns false.
  int n = VFormatC(buf, size, fmt, ap);
  va_end(ap);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    buf[0] = '\0';
    return false;
  }
  return true;
}

bool FormatPath(std::string& out, const char* fmt, ...) {
  // The string form formats through a kMaxPath stack buffer, so its limit is kMaxPath - 1
  // characters.
  char buf[kMaxPath];
  va_list ap;
  va_start(ap, fmt);
  int n = VFormatC(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) {
    out.clear();
    return false;
  }
  out.assign(buf, static_cast<size_t>(n));
  return true;
}

// Both "/" and "\" count as separators. A path that ends in a separator gives an empty name:
// "a/b/" gives "".
const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

bool MakeFolders(const std::string& path) { return MakeFolders(path, 0777); }

bool MakeFolders(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st;
  // A path that already exists is accepted only when it is a folder, and its mode is left as it
  // is.
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Every prefix that ends before a "/" is made, and then the whole path. Starting at 1 skips the
  // empty prefix of an absolute path: "/a/b" makes "/a", then "/a/b". EEXIST is tolerated, so the
  // stat afterwards checks that the last part really is a folder.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
    }
  }
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FolderClosing CloseFolderToOthers(const std::string& path, unsigned* wasMode) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? FolderClosing::Missing : FolderClosing::Failed;
  if (!S_ISDIR(st.st_mode)) return FolderClosing::Failed;
  if ((st.st_mode & 077) == 0) return FolderClosing::Kept;
  // The old mode is stored before the owner check, so a Failed result for someone else's folder
  // still reports it.
  if (wasMode) *wasMode = st.st_mode & 07777;
  if (st.st_uid != ::geteuid()) return FolderClosing::Failed;
  // The 07700 mask keeps the owner bits and the setuid, setgid and sticky bits, and clears the
  // group and other bits: 0755 becomes 0700, and 02775 becomes 02700.
  return ::chmod(path.c_str(), st.st_mode & 07700) == 0 ? FolderClosing::Closed : FolderClosing::Failed;
}

}  // namespace tw
