// Workfiles of the virus scanner: safe names, exclusive numbered creation,
// private folders.
#include "workfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/paths.h"

namespace {

// Zero is already caught as a control byte; the c != 0 test matters because strchr would otherwise
// find the string's own terminator.
bool IsReplacedByUnderscore(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return true;
  return std::strchr("\\/:*?\"<>|", c) != nullptr && c != 0;
}

}  // namespace

std::string SafeWorkfileName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) out += IsReplacedByUnderscore(c) ? '_' : static_cast<char>(c);
  if (out.size() > kMaxWorkfileName) {
    size_t cut = kMaxWorkfileName;
    // Never end inside a UTF-8 sequence: back up over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  // An empty result also counts, since the loop never clears the flag.
  bool onlyBlanksOrDots = true;
  for (char c : out) {
    if (c != ' ' && c != '.') {
      onlyBlanksOrDots = false;
      break;
    }
  }
  // "", ".", ".." and names of blanks and dots only name no file of their
  // own (or the folder itself, or its parent).
  if (onlyBlanksOrDots) return kUnnamedAttachment;
  return out;
}

namespace {

// The n-th name OpenUniqueWorkfile tries for first.
std::string NumberedName(const std::string& first, int n) {
  // For n = 7 this gives "name_007"; n = 999 gives "name_999".
  if (n == 0) return first;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "_%03d", n);
  return first + suffix;
}

}  // namespace

bool FindFreeWorkfileName(std::string& path) {
  for (int n = 0; n <= kMaxWorkfileNumber; ++n) {
    std::string candidate = NumberedName(path, n);
    struct stat st {};
    // lstat does not follow links, so a symlink counts as taken, just as O_NOFOLLOW with O_EXCL
    // makes it in OpenUniqueWorkfile.
    if (::lstat(candidate.c_str(), &st) == 0) continue;  // taken: the next number
    // Any error but "no such file" (for example EACCES) ends the search with that errno.
    if (errno != ENOENT) return false;
    path = candidate;
    return true;
  }
  errno = EEXIST;
  return false;
}

StdioFile OpenUniqueWorkfile(std::string& path) {
  const std::string first = path;
  for (int n = 0; n <= kMaxWorkfileNumber; ++n) {
    std::string candidate = NumberedName(first, n);
    // O_EXCL makes an existing entry, link or not, fail with EEXIST, which moves on to the next
    // number.
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kWorkfileMode);
    if (fd >= 0) {
      FILE* f = fdopen(fd, "wb");
      if (!f) {
        // close and unlink may change errno, so the fdopen error is saved and put back.
        int e = errno;
        ::close(fd);
        ::unlink(candidate.c_str());
        errno = e;
        return nullptr;
      }
      path = candidate;
      return StdioFile(f);
    }
    // Only a taken name moves on; any other failure stops here.
    if (errno != EEXIST) return nullptr;
  }
  // Every number is taken (leftovers): a name of its own.
  path = first;
  int fd = UniqueWorkfileName(path);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = e;
    return nullptr;
  }
  return StdioFile(f);
}

int UniqueWorkfileName(std::string& path) {
  std::string candidate = path + "_XXXXXX";
  // mkostemp fills in the X's in place, so candidate holds the created name on success.
  int fd = ::mkostemp(candidate.data(), O_CLOEXEC);
  if (fd >= 0) path = candidate;
  return fd;
}

std::string LogText(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // Printable ASCII and control bytes stay as they are; 0xE9 becomes "\xe9" (kHex[14], kHex[9]).
    if (c > 0x7E) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool MakeWorkFolder(const std::string& folder) { return tw::MakeFolders(folder, kWorkFolderMode); }

std::string FileNamePart(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Workfile Workfile::OnDisk(StdioFile file, std::string path) {
  Workfile w;
  w.m_failed = file == nullptr;
  // errno must still hold the failed open's error here.
  if (w.m_failed) w.m_error = errno;
  w.m_file = std::move(file);
  w.m_path = std::move(path);
  return w;
}

Workfile Workfile::InMemory(std::string path) {
  Workfile w;
  w.m_memory = true;
  w.m_path = std::move(path);
  return w;
}

Workfile Workfile::InMemoryOnly(std::string path) {
  Workfile w = InMemory(std::move(path));
  w.m_memoryOnly = true;
  return w;
}

void Workfile::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  // With 5 head bytes kept and 10 written, 3 more are kept.
  if (m_head.size() < kWorkfileHeadBytes) m_head.append(bytes.substr(0, kWorkfileHeadBytes - m_head.size()));
  if (m_memory) {
    // With 16 MiB held, one more byte moves everything to disk, and these bytes follow the earlier
    // ones in the file.
    if (m_bytes.size() + bytes.size() <= kWorkfileMemoryLimit) {
      m_bytes.append(bytes);
      return;
    }
    // On failure MoveToDisk has already dropped the bytes; these are dropped too.
    if (!MoveToDisk()) return;
  }
  if (m_file) fwrite(bytes.data(), 1, bytes.size(), m_file.get());
}

void Workfile::Close() {
  // Bytes in memory are kept, so a closed in-memory workfile can still be read or moved.
  m_file.reset();
  m_ended = true;
}

bool Workfile::MoveToDisk() {
  // Already on disk: the result is only whether the file was made.
  if (!m_memory) return Usable();
  m_memory = false;
  if (m_memoryOnly) {
    std::string().swap(m_bytes);
    m_failed = true;
    m_error = EFBIG;
    return false;
  }
  // m_path becomes the name actually created, perhaps a numbered one.
  StdioFile file = OpenUniqueWorkfile(m_path);
  if (!file) {
    m_error = errno;
    std::string().swap(m_bytes);
    m_failed = true;
    return false;
  }
  if (!m_bytes.empty()) fwrite(m_bytes.data(), 1, m_bytes.size(), file.get());
  std::string().swap(m_bytes);
  m_file = std::move(file);
  // A workfile closed while in memory gets its file written and closed at once.
  if (m_ended) m_file.reset();
  return true;
}
