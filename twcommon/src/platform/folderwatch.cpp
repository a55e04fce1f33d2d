// FolderWatch: inotify on a folder, with a fingerprint of the folder as
// the fall-back.
#include "folderwatch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

namespace {

// These events change which names the folder holds, or remove the folder itself; kContentEvents
// only change the contents of files.
constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kContentEvents = IN_MODIFY | IN_CLOSE_WRITE;

// Mixes one value into a hash in an order-dependent way. It is used for the content fingerprint
// and to fold the entry count into the sum of names.
uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

}  // namespace

FolderWatch::~FolderWatch() { Stop(); }

// Closing the inotify descriptor also drops its watch, so only the watch id needs resetting.
void FolderWatch::Stop() {
  if (m_inotifyFd >= 0) ::close(m_inotifyFd);
  m_inotifyFd = -1;
  m_watch = -1;
}

// Stop runs first so a second Watch does not keep the earlier descriptor. If inotify_init1 fails,
// m_inotifyFd stays negative and LookNames falls back to fingerprints. The baseline fingerprint is
// taken in either mode.
void FolderWatch::Watch(const std::string& folder, bool usePolling) {
  Stop();
  m_folder = folder;
  m_usePolling = usePolling;
  if (!usePolling) {
    m_inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    Arm();
  }
  Fingerprint(m_names, m_content);
}

bool FolderWatch::Arm() {
  if (m_inotifyFd < 0) return false;
  // The old watch is removed before a new one is added. IN_ONLYDIR makes the add fail unless the
  // path is a directory, which leaves m_watch negative while the folder is missing.
  if (m_watch >= 0) ::inotify_rm_watch(m_inotifyFd, m_watch);
  m_watch = ::inotify_add_watch(m_inotifyFd, m_folder.c_str(), kNameEvents | kContentEvents | IN_ONLYDIR);
  return m_watch >= 0;
}

void FolderWatch::Fingerprint(uint64_t& names, uint64_t& content) const {
  names = 0;
  content = 0;
  DIR* dir = ::opendir(m_folder.c_str());
  if (!dir) return;
  int fd = ::dirfd(dir);
  uint64_t count = 0;
  // Each name is hashed and the hashes are summed, so readdir's order does not matter. Content
  // mixes each regular file's name hash with its size and modification time, without following
  // symbolic links.
  while (struct dirent* e = ::readdir(dir)) {
    uint64_t h = 1469598103934665603ULL;
    for (const char* p = e->d_name; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ULL;
    names += h;  // order of the entries does not matter
    ++count;
    struct stat st;
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      content += Mix(h, Mix(static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_mtim.tv_nsec) ^
                                                                 static_cast<uint64_t>(st.st_mtim.tv_sec)));
  }
  ::closedir(dir);
  // The entry count is mixed in after the sum; a folder that cannot be opened returns before this
  // with both values 0.
  names = Mix(names, count + 1);
}

// Gives only the kind of change and drops the names.
FolderChange FolderWatch::Look() { return LookNames().change; }

FolderChanges FolderWatch::LookNames() {
  FolderChanges found;
  FolderChange& change = found.change;
  if (m_inotifyFd >= 0) {
    if (m_watch < 0) {
      // The folder was missing: it counts as changed once it appears.
      if (Arm()) {
        change = FolderChange::Names;
        found.everything = true;
      }
    }
    alignas(struct inotify_event) char buf[4096];
    while (true) {
      // The descriptor is non-blocking, so read fails once the queue is drained, which ends the
      // loop.
      ssize_t n = ::read(m_inotifyFd, buf, sizeof buf);
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<struct inotify_event*>(p);
        // Names outranks Content: a content event raises the change only from None.
        if (ev->mask & (kNameEvents | IN_IGNORED | IN_Q_OVERFLOW))
          change = FolderChange::Names;
        else if ((ev->mask & kContentEvents) && change == FolderChange::None)
          change = FolderChange::Content;
        // When the folder itself went away, its watch was dropped or the queue overflowed, single
        // names cannot describe the change. everything tells the caller to rescan, and the name
        // list is cleared below.
        if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW)) found.everything = true;
        if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) m_watch = -1;
        if (ev->len > 0 && ev->name[0] != '\0' && !found.everything) {
          std::string name(ev->name);
          if (found.names.empty() || found.names.back() != name) found.names.push_back(std::move(name));
        }
        // Each record is the fixed header followed by len bytes of padded name.
        p += sizeof(struct inotify_event) + ev->len;
      }
    }
    // Re-arming after the drain picks up a folder recreated at the same path; if it is still
    // missing, the next LookNames tries again.
    if (m_watch < 0) Arm();
    if (found.everything) {
      found.names.clear();
    } else {
      // Sorting followed by unique removes repeats that were not next to each other.
      std::sort(found.names.begin(), found.names.end());
      found.names.erase(std::unique(found.names.begin(), found.names.end()), found.names.end());
    }
    return found;
  }
  uint64_t names, content;
  Fingerprint(names, content);
  // Without inotify only the fingerprints can tell. A change of names outranks a change of
  // content, and since no names are known, any change is reported as everything.
  if (names != m_names)
    change = FolderChange::Names;
  else if (content != m_content)
    change = FolderChange::Content;
  m_names = names;
  m_content = content;
  found.everything = change != FolderChange::None;
  return found;
}

}  // namespace tw
