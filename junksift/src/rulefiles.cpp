// Reading the ".jqr" rule files into the filter's configuration, and the
// priority weights from the settings.
#include "rulefiles.h"

#include <fcntl.h>
#include <sys/types.h>

#include <climits>
#include <cstring>
#include <memory>

#include "eventlog.h"
#include "filterconfig.h"
#include "platform/fsops.h"
#include "platform/paths.h"
#include "platform/textfmt.h"
#include "textcase.h"

namespace {

// Weight of a rule whose "#rule" line gives none.
constexpr int kDefaultWeight = kDefaultRuleWeight;
// While an editor holds a rules file, readers wait this long for it.
constexpr int kShareTries = 10;
constexpr int kShareIntervalMs = 50;

// An open regular file read under a shared lock (no writer meanwhile).
class SharedFile {
 public:
  explicit SharedFile(const std::string& path) {
    tw::UniqueFd fd = tw::OpenRegularFile(path.c_str(), O_RDONLY, 0, &m_how);
    if (!fd.valid()) return;
    m_file = ::fdopen(fd.get(), "rb");
    if (!m_file) return;
    fd.release();
    if (!m_lock.Acquire(fileno(m_file), tw::FileLock::Shared, kShareTries, kShareIntervalMs)) {
      std::fclose(m_file);
      m_file = nullptr;
    }
  }
  ~SharedFile() {
    m_lock.Release();
    if (m_file) std::fclose(m_file);
  }
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;
  FILE* get() const { return m_file; }
  bool notRegular() const { return m_how == tw::RegularOpen::NotRegular; }

 private:
  FILE* m_file = nullptr;
  tw::FileLock m_lock;
  tw::RegularOpen m_how = tw::RegularOpen::Failed;
};

// A rules-folder entry that is a FIFO, device or folder is never read.
void LogNotRegular(const std::string& path) {
  CEventLog().LogEvent(LOG_ERROR, "Unable to open %s, it is not a regular file", path.c_str());
}

int CountLines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

bool ReadWholeFile(FILE* file, std::string& text) {
  text.clear();
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
  return !std::ferror(file);
}

}  // namespace

void ParseRulesFile(FILE* file, const std::string& includeText, const std::vector<std::string>& disabledRules,
                    const std::string& fileName) {
  if (!file) return;
  try {
    const int includeLines = CountLines(includeText);
    RuleFileReader input(file);
    std::string line;
    int lineNumber = 1;  // of the line in `line`
    auto next = [&] {
      ++lineNumber;
      return input.Next(line);
    };
    bool more = input.Next(line);
    while (more) {
      size_t pos = AfterFirstToken(line, "#rule");
      if (pos == std::string::npos) {
        more = next();
        continue;
      }
      std::string name;
      int weight = kDefaultWeight;
      if (!ReadRuleLine(line, pos, name, weight)) {
        CEventLog().LogEvent(LOG_ERROR, "Missing name for #rule statement");
        more = next();
        continue;
      }
      RuleWeights[tw::UpperCopy(name)] = unsigned(weight);
      RuleOrigin origin{fileName, lineNumber + 1, includeLines};
      std::string text = includeText;
      // A body pasted from another editor may begin with the mark too.
      bool firstBodyLine = true;
      while ((more = next())) {
        if (firstBodyLine) SkipByteOrderMark(line);
        firstBodyLine = false;
        if (AfterFirstToken(line, "#endrule") != std::string::npos) {
          more = next();
          break;
        }
        text += line;
      }
      bool disabled = false;
      for (const std::string& d : disabledRules)
        if (d == name) disabled = true;
      if (!disabled) {
        RuleNames.push_back(name);
        RuleTexts.push_back(std::move(text));
        RuleOrigins.push_back(std::move(origin));
      }
    }
  } catch (...) {
    DebugX("filter", __LINE__);
  }
}

void ReadRuleFiles(const std::string& rulesFolder, const std::vector<std::string>& disabledRules) {
  std::string include;
  std::string path = rulesFolder + "/junksift.inc";
  {
    SharedFile file(path);
    if (!file.get() || !ReadWholeFile(file.get(), include)) {
      include.clear();
      if (file.notRegular())
        LogNotRegular(path);
      else
        CEventLog().LogEvent(LOG_ERROR, "Unable to open %s", path.c_str());
    }
    SkipByteOrderMark(include);
  }
  for (const char* name : {"system.jqr", "user.jqr"}) {
    path = rulesFolder + "/" + name;
    SharedFile file(path);
    if (file.get()) {
      CEventLog().LogEvent(LOG_INFO, "Parsing %s", path.c_str());
      ParseRulesFile(file.get(), include, disabledRules, name);
    } else if (file.notRegular()) {
      LogNotRegular(path);
    } else if (std::strcmp(name, "system.jqr") == 0) {
      CEventLog().LogEvent(LOG_ERROR, "Unable to open %s", path.c_str());
    }
  }
}

void ApplyPriorityWeights(eRegKeyType collection) {
  try {
    // Opened below "/" so that a missing subkey is not created.
    CRegistry root, key;
    if (!root.OpenKey(collection, "hmpro", "/", false) || !key.OpenKey(root, "/PRIORITY", false)) return;
    // One snapshot: the Rules page may be saving the set meanwhile.
    std::vector<std::pair<std::string, unsigned>> values;
    key.QueryValues(values);
    key.CloseKey();
    for (auto& [valueName, value] : values) {
      // A weight becomes an int rating; one beyond INT_MAX would turn
      // negative and lower the score of a rule that says spam.
      if (value > unsigned(INT_MAX)) value = unsigned(INT_MAX);
      RuleWeights[tw::UpperCopy(UnescapeName(valueName))] = value;
    }
  } catch (...) {
    DebugX("filter", __LINE__);
  }
}
