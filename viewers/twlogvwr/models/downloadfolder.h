// DownloadFolder: a private folder (mode 0700, a fresh name under the
// temporary folder) for the day logs fetched from a remote log service,
// removed with what it holds when the object goes. The viewer that made
// it holds a lock on it for its life, so a later viewer removes the
// folders of viewers that were killed (no lock held) and leaves those of
// running ones alone.
#pragma once

#include <string>

#include "platform/fsops.h"

class DownloadFolder {
 public:
  // Removes the left-over folders of viewers no longer running, then
  // makes the folder; path() is empty when it cannot be made.
  DownloadFolder();
  ~DownloadFolder();
  DownloadFolder(const DownloadFolder&) = delete;
  DownloadFolder& operator=(const DownloadFolder&) = delete;

  const std::string& path() const { return m_path; }

  // The folder the download folders are made in ($TMPDIR, else /tmp).
  static std::string Parent();
  // Removes the download folders under parent that no running viewer
  // owns; gives how many were removed.
  static int RemoveLeftOvers(const std::string& parent);

 private:
  std::string m_path;
  tw::UniqueFd m_lock;  // the folder itself, flock'ed while it is ours
};
