// The filter configuration: process-wide state that every Filter reads
// while it judges a message (settings of key "hmpro", the five rating
// bands, the compiled rules, the list caches).
//
// It is written only by a load, and a load runs only while no Filter
// exists (LiveFilterCount is 0 under FilterConfigMutex); Filters read it
// without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "patternlist.h"
#include "rulesfolder.h"
#include "settingfacts.h"
#include "twmutex.h"

struct ChunkLimits;

inline constexpr int kRatingBandCount = 5;

// Settings of one rating band, read under "<name>%d" with the band number.
struct RatingBand {
  bool subject = true;          // "Subject%d": rewrite the subject, add the decision lines
  bool archive = true;          // "Archive%d"
  bool collectionEmail = true;  // "CollectionEmail%d": list the message in the report
  bool allowThrough = true;     // "AllowThrough%d": hand the message to the client
  std::string subjectMacro = "SPAM - %%SUBJECT%%";  // "SubjectMacro%d"
  std::string archivePath;      // "ArchivePath%d"; always ends in "/"
};

// Settings of key "hmpro" "/" that the filter uses.
struct FilterSettings {
  int64_t maxSpamSize = int64_t(kMaxSpamSizeSetting.defaultValue) * 1024;  // "MaxSpamSize" (kilobytes) in bytes
  bool tidy = false;                // "Tidy": daily deletion of old day files
  int tidyDays = 7;                 // "TidyDays"
  int lastReportDay = -1;           // "LastReportDay": day of the year of the last tidy
  bool debugLogging = false;        // "DebugLogging"
};

extern FilterSettings FilterConfig;

// Bands 1 to 5 at index 0 to 4.
extern RatingBand RatingBands[kRatingBandCount];
// Border 0 is 0.0, border i (1-4) is "Rating%d" tenths, border 5 is 10.0;
// band n covers the scores above border n-1 up to border n.
extern float BandBorders[kRatingBandCount + 1];
// The same borders in whole tenths (at most 100), which is how scores
// are compared with them.
extern int BandBorderTenths[kRatingBandCount + 1];
// The band (1-5) of a score in tenths; scores of 0 and below count as 1.
int RatingBandForScore(int scoreTenths);

// The loaded rules, in parse order (system.jqr, then user.jqr).
extern std::vector<std::string> RuleNames;
extern std::vector<std::string> RuleTexts;
// Where each rule's text comes from, for the messages of a rule that does
// not compile: its text is the include file's (includeLines line feeds)
// and then the lines of `file` from firstLine on.
struct RuleOrigin {
  std::string file;  // "system.jqr" or "user.jqr"
  int firstLine = 1;
  int includeLines = 0;
};
extern std::vector<RuleOrigin> RuleOrigins;
// Whether a rule that compiled reads the message body (ScriptReadsBody):
// the sessions then fetch each message whole at once instead of its header
// first. Set by the load.
extern bool RulesReadBody;
// Whether a rule that compiled has the message scanned for viruses
// (ScriptScansForViruses): the sessions then prescan the messages they
// will check next. Set by the load.
extern bool RulesScanForViruses;
// Whether a rule that compiled opens files (ScriptOpensFiles): the checks
// then run one at a time, so what one writes the next one reads. Set by
// the load.
extern bool RulesOpenFiles;
// Exact rule name to script handle; only rules that compiled.
extern std::map<std::string, int32_t> RuleScripts;
// The same names to the index in RuleTexts their scripts were compiled
// from: a second filter of a session compiles its own (Filter::Filter).
extern std::map<std::string, size_t> RuleScriptSources;
// Upper-case rule name to weight (tenths added when the rule says spam).
// Never emptied: a load overwrites the entries of the rules it reads.
extern std::map<std::string, unsigned> RuleWeights;
// The running order: "RuleOrder", completed by the load.
extern std::vector<std::string> RuleOrder;

// Loaded pattern and word lists by upper-case list name; filled by the
// list loaders, emptied by every load. ListCacheMutex guards look-up and
// insertion (a collection and the rule editor's test may fill them at
// once); a cached list never changes, so it is used without the lock.
using WordList = std::set<std::string>;
extern std::map<std::string, std::shared_ptr<const PatternList>> PatternListCache;
extern std::map<std::string, std::shared_ptr<const WordList>> WordListCache;
extern TWMutex ListCacheMutex;

// Filters alive in the process, guarded by FilterConfigMutex (held for a
// whole load).
extern int LiveFilterCount;
extern TWMutex FilterConfigMutex;
// The Filter constructor and destructor call these. FilterCreated waits
// while a load runs.
void FilterCreated();
void FilterDestroyed();

// Copies the program's rules at the first call, registers the archive
// areas, then loads the configuration.
void PrepareDataFolder();
// Waits until no Filter exists, then replaces the whole configuration.
void LoadFilterConfiguration();
// ClearRules then ClearLists, and forgets which broken rules were logged
// (a rule that fails to compile is logged once until then); at program
// stop (no waiting).
void ReleaseFilterConfiguration();
// Closes every rule script; empties RuleScripts, RuleScriptSources,
// RuleTexts, RuleNames and RuleOrigins.
void ClearRules();
// Empties PatternListCache and WordListCache.
void ClearLists();

// The rule-script engine with the filter's script functions.
bool StartFilterEngine();
void StopFilterEngine();

// How the filter's message views read MIME parts: "ChunkLogging" as
// start-up read it, with the decoded bodies dumped into the state folder.
std::shared_ptr<const ChunkLimits> FilterChunkLimits();

// Makes the next PrepareDataFolder copy the program's rules again, as at
// program start (tests).
void ResetDataFolderPreparation();
