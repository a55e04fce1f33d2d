// The rules folder: the data root the filter and the configuration pages
// work in, the rules folder below it and the paths of its files.
#include "rulesfolder.h"

#include <fcntl.h>
#include <sys/stat.h>


#include "appvalues.h"
#include "dataroots.h"
#include "eventlog.h"
#include "platform/fsops.h"
#include "platform/paths.h"
#include "platform/textfmt.h"
#include "textcase.h"
#include "twsystem.h"

std::string FilterDataRoot() {
  // A set DataRoot wins; otherwise isSharedUserData chooses between the common and the per-user
  // root.
  if (!DataRoot.empty()) return DataRoot;
  char buf[tw::kMaxPath] = "";
  if (isSharedUserData())
    getAppCommonDataRoot(kProductName, buf, sizeof buf);
  else
    getAppDataRoot(kProductName, buf, sizeof buf, true);
  return buf;
}

std::string RulesFolder() { return FilterDataRoot() + "/rules"; }

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Bytes are read as unsigned, so only those below 0x20 and 0x7f are refused; bytes of 0x80 and
  // above, as in UTF-8 names, pass.
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  return true;
}

bool ListFilePath(const std::string& listName, const char* extension, std::string& path) {
  // Cleared first, so a refused name leaves path empty.
  path.clear();
  if (!IsPlainFileName(listName)) return false;
  // A null extension still writes the dot: "spam" gives "<rules folder>/spam.".
  return tw::FormatPath(path, "%s/%s.%s", RulesFolder().c_str(), listName.c_str(), extension ? extension : "");
}

bool RulesFolderFilePath(const std::string& name, std::string& path) {
  path.clear();
  if (!IsPlainFileName(name)) return false;
  return tw::FormatPath(path, "%s/%s", RulesFolder().c_str(), name.c_str());
}

bool IsUserOwnedRulesFile(const std::string& name) {
  // Letter case is ignored: "USER.JQR" and "words.LST" count as the user's.
  return tw::EqualsNoCase(name, "user.jqr") || tw::EndsWithNoCase(name, ".lst") || tw::EndsWithNoCase(name, ".wrd");
}

namespace {

bool Later(const struct timespec& a, const struct timespec& b) {
  // Seconds decide first, then nanoseconds; equal times give false.
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

int UpdateRulesFolder(const std::string& from, const std::string& to) {
  int failed = 0;
  for (TWDir dir(from.c_str(), "*.*"); !dir.atEnd(); dir.moveNext()) {
    if (dir.isDir()) continue;
    std::string name = dir.fileName();
    std::string source, target;
    // A name whose path FormatPath refuses is skipped without counting as a failure.
    if (!tw::FormatPath(source, "%s/%s", from.c_str(), name.c_str()) ||
        !tw::FormatPath(target, "%s/%s", to.c_str(), name.c_str()))
      continue;
    struct stat src {}, dst {};
    // stat follows links, so a link in `from` to a regular file is copied as that file; anything
    // else is skipped.
    if (::stat(source.c_str(), &src) != 0 || !S_ISREG(src.st_mode)) continue;
    if (::stat(target.c_str(), &dst) == 0) {
      // Something other than a regular file under the target name, a folder for instance, is
      // counted as a failure and left in place.
      if (!S_ISREG(dst.st_mode)) {
        CEventLog().LogEvent(LOG_ERROR, "Unable to copy %s to %s, it is not a regular file", source.c_str(),
                             target.c_str());
        ++failed;
        continue;
      }
      // Equal times are not later, so a target carrying exactly the program file's time is copied
      // again.
      if (IsUserOwnedRulesFile(name) || Later(dst.st_mtim, src.st_mtim)) continue;
    }
    if (!TWFile::copy(source.c_str(), target.c_str())) {
      CEventLog().LogEvent(LOG_ERROR, "Unable to copy %s to %s", source.c_str(), target.c_str());
      ++failed;
      continue;
    }
    // The copy carries the program file's time, not the time of copying:
    // otherwise a later program whose file is older than this copy (its
    // time is when it was built) would never replace it.
    const struct timespec times[2] = {src.st_atim, src.st_mtim};
    ::utimensat(AT_FDCWD, target.c_str(), times, 0);
  }
  return failed;
}

bool MakeUserRuleFile(const std::string& rulesFolder) {
  std::string path = rulesFolder + "/user.jqr";
  tw::RegularOpen how = tw::RegularOpen::Failed;
  // O_APPEND without O_TRUNC leaves an existing file's content as it is; the mode 0666 is still
  // narrowed by the umask.
  tw::UniqueFd fd = tw::OpenRegularFile(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666, &how);
  // An existing regular file opens and counts as made; NotRegular means something else holds the
  // name, which is left alone and also counts as success.
  if (fd.valid() || how == tw::RegularOpen::NotRegular) return true;
  CEventLog().LogEvent(LOG_ERROR, "Unable to create file %s", path.c_str());
  return false;
}
