// Loading the filter configuration: the data rules folder, the settings
// and bands of "hmpro", the archive areas, the compiled rules and caches.
#include "filterconfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <set>

#include "appvalues.h"
#include "archivelocation.h"
#include "chunk.h"
#include "dataroots.h"
#include "eventlog.h"
#include "platform/fsops.h"
#include "platform/paths.h"
#include "platform/textfmt.h"
#include "registry.h"
#include "rulefiles.h"
#include "rulesfolder.h"
#include "scriptfunctions_table.h"
#include "textcase.h"
#include "twscript.h"
#include "twsystem.h"

FilterSettings FilterConfig;
RatingBand RatingBands[kRatingBandCount];
float BandBorders[kRatingBandCount + 1] = {0.0f, 2.0f, 4.0f, 6.0f, 8.0f, 10.0f};
int BandBorderTenths[kRatingBandCount + 1] = {0, 20, 40, 60, 80, 100};

std::vector<std::string> RuleNames;
std::vector<std::string> RuleTexts;
std::vector<RuleOrigin> RuleOrigins;
bool RulesReadBody = false;
bool RulesScanForViruses = false;
bool RulesOpenFiles = false;
std::map<std::string, int32_t> RuleScripts;
std::map<std::string, size_t> RuleScriptSources;
std::map<std::string, unsigned> RuleWeights;
std::vector<std::string> RuleOrder;

std::map<std::string, std::shared_ptr<const PatternList>> PatternListCache;
std::map<std::string, std::shared_ptr<const WordList>> WordListCache;
TWMutex ListCacheMutex;

int LiveFilterCount = 0;
TWMutex FilterConfigMutex;

namespace {

// Set at program start, cleared by the first PrepareDataFolder.
bool gFirstPrepare = true;

// How often a load looks again whether the last Filter has gone.
constexpr int kLiveFilterPollMs = 10;
// Highest score, in tenths.
constexpr int kMaxScoreTenths = 100;

// Holds FilterConfigMutex from the moment no Filter exists until the load
// ends, whichever way it ends.
class LoadLock {
 public:
  LoadLock() {
    FilterConfigMutex.lock();
    while (LiveFilterCount != 0) {
      FilterConfigMutex.unlock();
      tw::SleepMs(kLiveFilterPollMs);
      FilterConfigMutex.lock();
    }
  }
  ~LoadLock() { FilterConfigMutex.unlock(); }
  LoadLock(const LoadLock&) = delete;
  LoadLock& operator=(const LoadLock&) = delete;
};

std::string DefaultArchiveFolder(int band) {
  return tw::StrFormatC("%s/archive/rating%d", FilterDataRoot().c_str(), band);
}

void RegisterArchiveAreas() {
  CRegistry key;
  bool open = key.OpenKey(SettingsCollection, "hmpro", "/", false);
  for (int n = 1; n <= kRatingBandCount; ++n) {
    std::string folder;
    if (open) key.QueryValue(tw::StrFormatC("ArchivePath%d", n).c_str(), folder);
    if (folder.empty()) folder = DefaultArchiveFolder(n);
    RegisterArchiveLocation(SettingsCollection, tw::StrFormatC("/Locations/Hollowmere Pro/Rating Band %d", n).c_str(),
                            tw::StrFormatC("Rating Band %d", n).c_str(), folder.c_str(), BandAreaIcon(n));
  }
  if (open) key.CloseKey();
  CRegistry group;
  if (group.CreateKey(SettingsCollection, "twmsgvwr", "/Locations/Hollowmere Pro", true)) {
    group.SetValue("DisplayName", kProductName);
    group.CloseKey();
  }
}

// A band's archive folder: the setting with a "/" at its end (the default
// when it is absent or empty), created when missing.
std::string ReadArchivePath(CRegistry& key, int band) {
  std::string path;
  key.QueryValue(tw::StrFormatC("ArchivePath%d", band).c_str(), path);
  if (path.empty()) path = DefaultArchiveFolder(band);
  if (path.back() != '/') path += '/';
  tw::MakeFolders(path);
  return path;
}

void ReadBorders(CRegistry& key) {
  BandBorders[0] = 0.0f;
  BandBorderTenths[0] = 0;
  for (int i = 1; i < kRatingBandCount; ++i) {
    unsigned value = 20u * unsigned(i);
    key.QueryValue(tw::StrFormatC("Rating%d", i).c_str(), value);
    BandBorders[i] = float(value * 0.1);
    // Above the highest score every border works alike.
    BandBorderTenths[i] = value > unsigned(kMaxScoreTenths) ? kMaxScoreTenths : int(value);
  }
  BandBorders[kRatingBandCount] = 10.0f;
  BandBorderTenths[kRatingBandCount] = kMaxScoreTenths;
}

void ReadBands(CRegistry& key) {
  for (int n = 1; n <= kRatingBandCount; ++n) {
    RatingBand& band = RatingBands[n - 1];
    key.QueryValue(tw::StrFormatC("Subject%d", n).c_str(), band.subject);
    key.QueryValue(tw::StrFormatC("Archive%d", n).c_str(), band.archive);
    key.QueryValue(tw::StrFormatC("CollectionEmail%d", n).c_str(), band.collectionEmail);
    std::string macro;
    if (key.QueryValue(tw::StrFormatC("SubjectMacro%d", n).c_str(), macro)) band.subjectMacro = macro;
    key.QueryValue(tw::StrFormatC("AllowThrough%d", n).c_str(), band.allowThrough);
    band.archivePath = ReadArchivePath(key, n);
  }
}

// Reads the settings of key "hmpro" "/"; gives the disabled rule names.
std::vector<std::string> ReadSettings() {
  FilterConfig.tidyDays = 7;
  FilterConfig.tidy = false;
  {
    CRegistry key;
    if (key.OpenKey(SettingsCollection, "hmpro", "/", false)) {
      int kilobytes = 0;
      if (key.QueryValue(kMaxSpamSizeSetting.name, kilobytes)) FilterConfig.maxSpamSize = int64_t(kilobytes) * 1024;
      key.CloseKey();
    }
  }
  for (int n = 1; n <= kRatingBandCount; ++n) {
    RatingBands[n - 1] = RatingBand{};
    RatingBands[n - 1].archivePath = DefaultArchiveFolder(n) + "/";
  }
  std::vector<std::string> disabled;
  CRegistry key;
  if (!key.OpenKey(SettingsCollection, "hmpro", "/", false)) return disabled;
  key.QueryValue("Tidy", FilterConfig.tidy);
  key.QueryValue("TidyDays", FilterConfig.tidyDays);
  key.QueryValue("DisabledRules", disabled);
  key.QueryValue("LastReportDay", FilterConfig.lastReportDay);
  key.QueryValue("DebugLogging", FilterConfig.debugLogging);
  key.QueryValue("RuleOrder", RuleOrder);
  ReadBorders(key);
  ReadBands(key);
  key.CloseKey();
  return disabled;
}

// Appends every loaded rule that the running order does not name (in any
// letter case), in parse order.
void CompleteRuleOrder() {
  for (const std::string& name : RuleNames) {
    bool listed = false;
    for (const std::string& entry : RuleOrder)
      if (tw::EqualsNoCase(entry, name)) {
        listed = true;
        break;
      }
    if (!listed) RuleOrder.push_back(name);
  }
}

// Rules (name and text) whose compile error is logged already: a load
// before every collection logs an unchanged broken rule only once.
std::set<std::string> gReportedRuleErrors;

// "<reason> at <file> line <n>" for the error of a handle whose parse of
// the rule at index failed.
std::string RuleErrorText(int32_t handle, size_t index) {
  const char* text = nullptr;
  int line = 0;
  if (handle == 0 || !GetError(handle, &text, &line, nullptr, nullptr) || !text) return "no script handle";
  if (index >= RuleOrigins.size() || line <= 0) return text;
  const RuleOrigin& origin = RuleOrigins[index];
  if (line <= origin.includeLines) return tw::StrFormatC("%s at junksift.inc line %d", text, line);
  return tw::StrFormatC("%s at %s line %d", text, origin.file.c_str(), origin.firstLine + line - origin.includeLines - 1);
}

void CompileRules() {
  for (size_t i = 0; i < RuleNames.size() && i < RuleTexts.size(); ++i) {
    const std::string& name = RuleNames[i];
    int32_t handle = CreateScript();
    if (handle != 0 && ParseScript(handle, RuleTexts[i].c_str())) {
      // A later rule of the same name replaces the earlier one; its
      // handle would otherwise stay open for the life of the process.
      auto it = RuleScripts.find(name);
      if (it != RuleScripts.end()) CloseScript(it->second);
      RuleScripts[name] = handle;
      RuleScriptSources[name] = i;
      if (ScriptReadsBody(RuleTexts[i])) RulesReadBody = true;
      if (ScriptScansForViruses(RuleTexts[i])) RulesScanForViruses = true;
      if (ScriptOpensFiles(RuleTexts[i])) RulesOpenFiles = true;
      if (FilterConfig.debugLogging) CEventLog().LogEvent(LOG_INFO, "Initialised rule '%s'", name.c_str());
    } else {
      if (gReportedRuleErrors.insert(name + '\0' + RuleTexts[i]).second)
        CEventLog().LogEvent(LOG_ERROR, "Rule '%s' not initialised: %s", name.c_str(),
                             RuleErrorText(handle, i).c_str());
      if (handle != 0) CloseScript(handle);
    }
  }
}

}  // namespace

int RatingBandForScore(int scoreTenths) {
  if (scoreTenths <= 0) scoreTenths = 1;
  for (int n = 1; n <= kRatingBandCount; ++n)
    if (BandBorderTenths[n - 1] < scoreTenths && scoreTenths <= BandBorderTenths[n]) return n;
  return kRatingBandCount;
}

void FilterCreated() {
  TWLock lock(FilterConfigMutex);
  ++LiveFilterCount;
}

void FilterDestroyed() {
  TWLock lock(FilterConfigMutex);
  --LiveFilterCount;
}

std::shared_ptr<const ChunkLimits> FilterChunkLimits() {
  auto limits = std::make_shared<ChunkLimits>();
  limits->logging = ChunkLogging;
  if (limits->logging) limits->dumpFolder = FilterDataRoot() + "/state";
  return limits;
}

void ResetDataFolderPreparation() { gFirstPrepare = true; }

void PrepareDataFolder() {
  try {
    if (gFirstPrepare) {
      std::string programRules = ProgramFolder.empty() ? tw::ProgramFolder() : ProgramFolder;
      programRules += "/rules";
      std::string dataRules = RulesFolder();
      tw::MakeFolders(dataRules);
      UpdateRulesFolder(programRules, dataRules);
      MakeUserRuleFile(dataRules);
      gFirstPrepare = false;
    }
    RegisterArchiveAreas();
  } catch (...) {
    DebugX("filter", __LINE__);
  }
  LoadFilterConfiguration();
}

void LoadFilterConfiguration() {
  LoadLock lock;
  try {
    ClearRules();
    ClearLists();
    std::vector<std::string> disabled = ReadSettings();
    ReadRuleFiles(RulesFolder(), disabled);
    CompleteRuleOrder();
    ApplyPriorityWeights(SettingsCollection);
    CompileRules();
  } catch (...) {
    DebugX("filter", __LINE__);
  }
}

void ClearRules() {
  for (const auto& [name, handle] : RuleScripts) CloseScript(handle);
  RuleScripts.clear();
  RuleScriptSources.clear();
  RulesReadBody = false;
  RulesScanForViruses = false;
  RulesOpenFiles = false;
  RuleTexts.clear();
  RuleNames.clear();
  RuleOrigins.clear();
}

void ClearLists() {
  TWLock lock(ListCacheMutex);
  PatternListCache.clear();
  WordListCache.clear();
}

void ReleaseFilterConfiguration() {
  try {
    ClearRules();
    ClearLists();
    gReportedRuleErrors.clear();
  } catch (...) {
    DebugX("filter", __LINE__);
  }
}

bool StartFilterEngine() {
  StartScriptEngine();
  if (RegisterFilterScriptFunctions()) return true;
  CEventLog().LogEvent(LOG_ERROR, "Unable to register the script functions");
  return false;
}

void StopFilterEngine() { StopScriptEngine(); }
