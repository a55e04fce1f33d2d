// DownloadFolder: a private folder (mode 0700, a fresh name under the
// temporary folder) for the day logs fetched from a remote log service,
// removed with what it holds when the object goes.
#pragma once

#include <string>

class DownloadFolder {
 public:
  // Makes the folder; path() is empty when it cannot be made.
  DownloadFolder();
  ~DownloadFolder();
  DownloadFolder(const DownloadFolder&) = delete;
  DownloadFolder& operator=(const DownloadFolder&) = delete;

  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};
