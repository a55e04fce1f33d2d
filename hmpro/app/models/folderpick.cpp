// Folder texts of the folder fields.
#include "folderpick.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string WithoutTrailingSlash(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string ValidateFolder(const std::string& text) {
  if (text.empty()) return {};
  std::string path = WithoutTrailingSlash(text);
  struct stat st {};
  // Only existence counts: a file passes as well as a folder.
  if (::stat(path.c_str(), &st) != 0) return {};
  return path;
}

std::string WithTrailingSlash(const std::string& folder) {
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + "/";
}

bool FolderAccessible(const std::string& folder) {
  // A path with an embedded NUL is refused, since c_str would cut it short and test another path.
  if (folder.empty() || folder.find('\0') != std::string::npos) return false;
  std::string path = WithoutTrailingSlash(folder);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return ::access(path.c_str(), R_OK | W_OK | X_OK) == 0;
}
