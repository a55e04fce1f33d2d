// FolderWatch: tells a poller that files of one folder were made, removed,
// renamed or written to since its last look: inotify when the system gives
// it, else a comparison of the folder's and the files' times and sizes at
// each look. A folder that does not exist is watched from when it appears.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "twexport.h"

namespace tw {

// What a look found; Names covers Content (a new file has content too).
enum class FolderChange { None, Content, Names };

// A look that also says which files changed: their names (each once), or
// `everything` when it cannot say (the polling form, a full event queue,
// the folder itself replaced or appearing).
struct FolderChanges {
  FolderChange change = FolderChange::None;
  std::vector<std::string> names;
  bool everything = false;
};

class TW_EXPORT FolderWatch {
 public:
  FolderWatch() = default;
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Watches folder (without its sub-folders). usePolling skips inotify.
  void Watch(const std::string& folder, bool usePolling = false);
  void Stop();
  // Never waits.
  FolderChange Look();
  FolderChanges LookNames();
  bool polling() const { return m_inotifyFd < 0; }

 private:
  bool Arm();
  // The polling form's fingerprint of the folder: names and contents.
  void Fingerprint(uint64_t& names, uint64_t& content) const;

  std::string m_folder;
  int m_inotifyFd = -1;
  int m_watch = -1;
  bool m_usePolling = false;
  uint64_t m_names = 0;
  uint64_t m_content = 0;
};

}  // namespace tw
