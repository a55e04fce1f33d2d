// DownloadFolder: making and removing the private download folder.
#include "downloadfolder.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

DownloadFolder::DownloadFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/twlogvwr-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data())) m_path = name.data();  // mkdtemp makes it 0700
}

DownloadFolder::~DownloadFolder() {
  if (m_path.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}
