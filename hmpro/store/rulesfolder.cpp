// The rules folder: the data root the filter and the configuration pages
// work in, the rules folder below it and the paths of its files.
#include "rulesfolder.h"

#include "appvalues.h"
#include "dataroots.h"
#include "platform/paths.h"
#include "platform/textfmt.h"

std::string FilterDataRoot() {
  if (!DataRoot.empty()) return DataRoot;
  char buf[tw::kMaxPath] = "";
  if (isSharedUserData())
    getAppCommonDataRoot(kProductName, buf, sizeof buf);
  else
    getAppDataRoot(kProductName, buf, sizeof buf, true);
  return buf;
}

std::string RulesFolder() { return FilterDataRoot() + "/rules"; }

namespace {

// A name that stays in the folder it is joined to.
bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

bool ListFilePath(const std::string& listName, const char* extension, std::string& path) {
  path.clear();
  if (!IsPlainFileName(listName)) return false;
  return tw::FormatPath(path, "%s/%s.%s", RulesFolder().c_str(), listName.c_str(), extension ? extension : "");
}

bool RulesFolderFilePath(const std::string& name, std::string& path) {
  path.clear();
  if (!IsPlainFileName(name)) return false;
  return tw::FormatPath(path, "%s/%s", RulesFolder().c_str(), name.c_str());
}
