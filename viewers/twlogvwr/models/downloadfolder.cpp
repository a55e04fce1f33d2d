// DownloadFolder: making, locking and removing the private download
// folder, and removing those that killed viewers left behind.
#include "downloadfolder.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kNamePrefix = "twlogvwr-";
// mkdtemp's six characters after the prefix.
constexpr size_t kNameLength = 9 + 6;

tw::UniqueFd OpenFolder(const std::string& path) {
  return tw::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

std::string DownloadFolder::Parent() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

int DownloadFolder::RemoveLeftOvers(const std::string& parent) {
  namespace fs = std::filesystem;
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != kNameLength || name.compare(0, 9, kNamePrefix) != 0) continue;
    const std::string path = it->path().string();
    tw::UniqueFd folder = OpenFolder(path);
    struct stat st;
    // Only the user's own folders; one whose viewer runs is locked.
    if (!folder.valid() || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::getuid()) continue;
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
    std::error_code gone;
    if (fs::remove_all(path, gone) > 0 && !gone) ++removed;
  }
  return removed;
}

DownloadFolder::DownloadFolder() {
  const std::string parent = Parent();
  RemoveLeftOvers(parent);
  // Another viewer starting now may remove a folder made but not yet
  // locked: one found gone once it is locked is made afresh.
  for (int attempt = 0; attempt < 3 && m_path.empty(); ++attempt) {
    std::string pattern = parent + "/" + kNamePrefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) return;  // mkdtemp makes it 0700
    tw::UniqueFd folder = OpenFolder(name.data());
    struct stat held, named;
    if (folder.valid() && ::flock(folder.get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(folder.get(), &held) == 0 &&
        ::stat(name.data(), &named) == 0 && held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
      m_path = name.data();
      m_lock = std::move(folder);
    }
  }
}

DownloadFolder::~DownloadFolder() {
  if (m_path.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}
