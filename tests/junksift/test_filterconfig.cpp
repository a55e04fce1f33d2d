// The filter configuration: settings and their defaults, the rating
// bands, the running order, compiling the rules, the data-folder
// preparation and the reload that waits for live filters.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "filter_env.h"
#include "filterlists.h"
#include "platform/fsops.h"
#include "twscript.h"

namespace {

// Each test gets its own FilterEnv and the helpers below. The environment provides a program
// folder and a data folder, each with its own rules folder. env.Rules(name) names a file in the
// data copy, and env.Log() returns the log written so far. The helpers check what the
// configuration functions leave on disk and in the script engine.
class FilterConfiguration : public ::testing::Test {
 protected:
  FilterEnv env;

  // Any kind of entry counts, folders and FIFOs included, because stat succeeds for all of them.
  static bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }
  // Sets both the access and modification times to whole seconds. Flags 0 means symbolic links are
  // followed. The ASSERT returns only from this helper, so the calling test goes on after a
  // failure.
  static void SetTime(const std::string& path, time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }
  // Script handles the engine holds open.
  static size_t OpenHandles() {
    // The engine gives no count of its handles, so this probes handles 1 to 1024 and counts those
    // GetScriptLimits answers for. A handle above 1024 would not be counted.
    size_t n = 0;
    ScriptLimits limits{};
    for (int32_t h = 1; h <= 1024; ++h)
      if (GetScriptLimits(h, &limits)) ++n;
    return n;
  }
  // The default archive folder of a band always ends in a slash. For band 3 it is data +
  // "/archive/rating3/".
  std::string ArchiveFolder(int band) const { return env.data + "/archive/rating" + std::to_string(band) + "/"; }
};

TEST_F(FilterConfiguration, DefaultsWithoutSettings) {
  PrepareDataFolder();
  // Borders are in points. BandBorderTenths holds the same values in tenths, so 4.0 there is 40.
  const float borders[] = {0.0f, 2.0f, 4.0f, 6.0f, 8.0f, 10.0f};
  // The loop runs to kRatingBandCount inclusive, because the border arrays hold one more entry
  // than there are bands: six borders for five bands.
  for (int i = 0; i <= kRatingBandCount; ++i) {
    EXPECT_FLOAT_EQ(BandBorders[i], borders[i]) << i;
    EXPECT_EQ(BandBorderTenths[i], 20 * i) << i;
  }
  for (int n = 1; n <= kRatingBandCount; ++n) {
    SCOPED_TRACE(n);
    // RatingBands is indexed from zero, while band numbers and the setting suffixes such as
    // "Subject3" start at one.
    const RatingBand& band = RatingBands[n - 1];
    EXPECT_TRUE(band.subject);
    EXPECT_TRUE(band.archive);
    EXPECT_TRUE(band.collectionEmail);
    EXPECT_TRUE(band.allowThrough);
    EXPECT_EQ(band.subjectMacro, "SPAM - %%SUBJECT%%");
    EXPECT_EQ(band.archivePath, ArchiveFolder(n));
    // The default archive folders do not only appear in the configuration: PrepareDataFolder also
    // creates them.
    EXPECT_TRUE(Exists(band.archivePath));
  }
  // 30720 is 30 times 1024. The test below sets MaxSpamSize to 100 and reads back 102400, so the
  // setting is kilobytes scaled by 1024.
  EXPECT_EQ(FilterConfig.maxSpamSize, 30720);
  EXPECT_FALSE(FilterConfig.tidy);
  EXPECT_EQ(FilterConfig.tidyDays, 7);
  EXPECT_EQ(FilterConfig.lastReportDay, -1);
  EXPECT_FALSE(FilterConfig.debugLogging);
}

TEST_F(FilterConfiguration, SettingsRead) {
  std::string custom = env.dir / "custom/one";
  FilterEnv::WithSettings("/", [&](CRegistry& key) {
    // Rating2 is given in tenths and fills index 2 of the borders, the upper border of band 2. At
    // 45, scores from 41 to 45 stay in band 2 instead of rising to band 3.
    key.SetValue("Rating2", 45u);
    key.SetValue("MaxSpamSize", 100);
    key.SetValue("Tidy", true);
    key.SetValue("TidyDays", 3);
    key.SetValue("LastReportDay", 12);
    key.SetValue("Subject3", false);
    key.SetValue("Archive4", false);
    key.SetValue("CollectionEmail1", false);
    key.SetValue("AllowThrough5", false);
    key.SetValue("SubjectMacro2", "[spam] %%SUBJECT%%");
    // The custom path is set without a trailing slash. The band's archivePath gets one appended,
    // and the folder is created.
    key.SetValue("ArchivePath1", custom);
    key.SetValue("ArchivePath2", "");
  });
  // PrepareDataFolder reads the settings as well as preparing the folders, so all the values above
  // take effect here.
  PrepareDataFolder();
  EXPECT_FLOAT_EQ(BandBorders[2], 4.5f);
  EXPECT_EQ(BandBorderTenths[2], 45);
  EXPECT_EQ(FilterConfig.maxSpamSize, 102400);
  EXPECT_TRUE(FilterConfig.tidy);
  EXPECT_EQ(FilterConfig.tidyDays, 3);
  EXPECT_EQ(FilterConfig.lastReportDay, 12);
  EXPECT_FALSE(RatingBands[2].subject);
  EXPECT_FALSE(RatingBands[3].archive);
  EXPECT_FALSE(RatingBands[0].collectionEmail);
  EXPECT_FALSE(RatingBands[4].allowThrough);
  EXPECT_EQ(RatingBands[1].subjectMacro, "[spam] %%SUBJECT%%");
  EXPECT_EQ(RatingBands[0].archivePath, custom + "/");
  EXPECT_TRUE(Exists(custom));
  // An empty folder setting would make the file-system root the archive.
  EXPECT_EQ(RatingBands[1].archivePath, ArchiveFolder(2));

  // The next load: "Tidy" and "TidyDays" start over, "MaxSpamSize" stays.
  FilterEnv::WithSettings("/", [](CRegistry& key) {
    key.DeleteValue("Tidy");
    key.DeleteValue("TidyDays");
    key.DeleteValue("MaxSpamSize");
    // Deleting Subject3 returns band 3's subject action to its default of true. Band flags do not
    // keep the value of the previous load.
    key.DeleteValue("Subject3");
  });
  // This load rereads the settings without the folder preparation.
  LoadFilterConfiguration();
  EXPECT_FALSE(FilterConfig.tidy);
  EXPECT_EQ(FilterConfig.tidyDays, 7);
  EXPECT_EQ(FilterConfig.maxSpamSize, 102400);
  EXPECT_TRUE(RatingBands[2].subject);
}

// A plain test without the fixture: it writes the global BandBorderTenths directly and loads no
// configuration.
TEST(RatingBandForScore, DefaultBorders) {
  const int borders[] = {0, 20, 40, 60, 80, 100};
  std::copy(std::begin(borders), std::end(borders), BandBorderTenths);
  struct Case {
    int score, band;
  } cases[] = {{-5, 1}, {0, 1}, {1, 1}, {20, 1}, {21, 2}, {40, 2}, {41, 3}, {50, 3}, {80, 4}, {81, 5}, {100, 5}};
  for (const Case& c : cases) EXPECT_EQ(RatingBandForScore(c.score), c.band) << c.score;
  // Borders out of order still give every score a band.
  const int odd[] = {0, 50, 30, 80, 10, 100};
  // With these borders, 60 passes 50 and 30 and stops at 80, giving band 3. Likewise 90 passes 10
  // and stops at 100, giving band 5. This fits taking the first band whose upper border is not
  // below the score.
  std::copy(std::begin(odd), std::end(odd), BandBorderTenths);
  for (int s = 1; s <= 100; ++s) EXPECT_GE(RatingBandForScore(s), 1);
  EXPECT_EQ(RatingBandForScore(60), 3);
  EXPECT_EQ(RatingBandForScore(90), 5);
  // BandBorderTenths is global, so the defaults are put back for the tests that follow.
  std::copy(std::begin(borders), std::end(borders), BandBorderTenths);
}

// The rules are written to the program folder. PrepareDataFolder copies them to the data folder
// and compiles them from there.
TEST_F(FilterConfiguration, RuleOrderCompleted) {
  hmtest::WriteFile(env.program + "/rules/system.jqr",
                    "#rule \"Rule A\"\r\n#endrule\r\n#rule \"Rule B\"\r\n#endrule\r\n#rule \"Rule C\"\r\n#endrule\r\n");
  FilterEnv::WithSettings("/", [](CRegistry& key) {
    key.SetValue("RuleOrder", std::vector<std::string>{"Rule B", "rule a"});
  });
  PrepareDataFolder();
  // "rule a" keeps its spelling from the setting, and "Rule A" is not added again, so names are
  // matched without regard to letter case. Rules missing from the setting are appended in file
  // order.
  EXPECT_EQ(RuleOrder, (std::vector<std::string>{"Rule B", "rule a", "Rule C"}));

  // Without "RuleOrder" the list of the last load stays and grows.
  FilterEnv::WithSettings("/", [](CRegistry& key) { key.DeleteValue("RuleOrder"); });
  // This is written straight into the data copy. LoadFilterConfiguration does not copy, so it
  // picks up Rule D from here.
  hmtest::WriteFile(env.Rules("user.jqr"), "#rule \"Rule D\"\r\n#endrule\r\n");
  LoadFilterConfiguration();
  EXPECT_EQ(RuleOrder, (std::vector<std::string>{"Rule B", "rule a", "Rule C", "Rule D"}));
}

// Files saved by editors that start UTF-8 with a byte-order mark: every rule
// once failed to compile, so all mail passed unflagged.
TEST_F(FilterConfiguration, ByteOrderMarksDoNotStopRulesCompiling) {
  // The byte-order marks stand at the start of the include, at the start of the rule file, and at
  // the start of a line inside a rule.
  hmtest::WriteFile(env.program + "/rules/junksift.inc", "\xEF\xBB\xBFWhy$ = \"\"\r\n");
  hmtest::WriteFile(env.program + "/rules/system.jqr",
                    "\xEF\xBB\xBF#rule \"First\" 70\r\nIsSpam()\r\n#endrule\r\n"
                    "#rule \"Second\"\r\n\xEF\xBB\xBFIsOK()\r\n#endrule\r\n");
  PrepareDataFolder();
  EXPECT_EQ(RuleNames, (std::vector<std::string>{"First", "Second"}));
  EXPECT_EQ(RuleScripts.size(), 2u);
  // No rule was refused, since "not initialised" is the log text for a rule that fails to compile.
  EXPECT_EQ(env.Log().find("not initialised"), std::string::npos);
}

TEST_F(FilterConfiguration, RulesCompiledOrLeftOut) {
  hmtest::WriteFile(env.program + "/rules/junksift.inc", "Why$ = \"\"\r\n");
  hmtest::WriteFile(env.program + "/rules/system.jqr",
                    "#rule \"Good\" 70\r\nIsSpam()\r\n#endrule\r\n"
                    "#rule \"Broken\"\r\nif then\r\n#endrule\r\n"
                    "#rule \"Unknown call\"\r\nNoSuchFunction()\r\n#endrule\r\n"
                    "#rule \"Off\"\r\nIsOK()\r\n#endrule\r\n");
  FilterEnv::WithSettings("/", [](CRegistry& key) {
    key.SetValue("DebugLogging", true);
    key.SetValue("DisabledRules", std::vector<std::string>{"Off"});
  });
  PrepareDataFolder();
  // RuleNames lists every rule read except the disabled one. Only "Good" compiles: "Broken" has a
  // syntax error and "Unknown call" calls a function the engine lacks.
  EXPECT_EQ(RuleNames, (std::vector<std::string>{"Good", "Broken", "Unknown call"}));
  ASSERT_EQ(RuleScripts.size(), 1u);
  ASSERT_TRUE(RuleScripts.count("Good"));
  // Weights are keyed by the upper-case rule name, and the number after the name on the #rule line
  // is the weight.
  EXPECT_EQ(RuleWeights["GOOD"], 70u);
  EXPECT_EQ(OpenHandles(), 1u) << "a rule that failed to compile keeps no handle";
  std::string log = env.Log();
  EXPECT_NE(log.find("Initialised rule 'Good'"), std::string::npos);
  EXPECT_NE(log.find("Rule 'Broken' not initialised"), std::string::npos);
  EXPECT_NE(log.find("Rule 'Unknown call' not initialised"), std::string::npos);
  EXPECT_EQ(log.find("Initialised rule 'Broken'"), std::string::npos);

  // The script is reset before it runs. After the release the same handle number answers -1.
  int32_t handle = RuleScripts["Good"];
  ResetScript(handle);
  EXPECT_EQ(RunScript(handle), 0);
  ReleaseFilterConfiguration();
  EXPECT_TRUE(RuleScripts.empty());
  EXPECT_TRUE(RuleNames.empty());
  EXPECT_TRUE(RuleTexts.empty());
  EXPECT_EQ(RunScript(handle), -1) << "release closes the handles";
  EXPECT_EQ(OpenHandles(), 0u);
}

namespace {

// The search resumes one character after each hit, so overlapping hits count: "aa" is found twice
// in "aaa".
size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

// A rule that does not compile is logged with the engine's reason and the
// line of the file the error stands on, once: loads before later
// collections do not repeat it while its text stays the same.
TEST_F(FilterConfiguration, BrokenRulesSayWhyAndWhereOnce) {
  struct Case {
    const char* name;
    std::string include;
    std::string system;
    std::string user;
    std::string where;  // the end of the line logged
  } cases[] = {
      {"system.jqr", "Why$ = \"\"\r\n",
       "comment\r\n#rule \"Good\"\r\nIsSpam()\r\n#endrule\r\n#rule \"Broken\"\r\nx% = 1\r\nif then\r\n#endrule\r\n", "",
       " at system.jqr line 7"},
      {"user.jqr", "Why$ = \"\"\r\nA% = 2\r\n", "#rule \"Good\"\r\nIsSpam()\r\n#endrule\r\n",
       "\r\n\r\n#rule \"Broken\"\r\nif then\r\n#endrule\r\n", " at user.jqr line 4"},
      {"the include file", "Why$ = \"\"\r\nif then\r\n", "#rule \"Broken\"\r\nIsSpam()\r\n#endrule\r\n", "",
       " at junksift.inc line 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a released configuration, with no scripts left over from the case
    // before.
    ReleaseFilterConfiguration();
    hmtest::WriteFile(env.Rules("junksift.inc"), c.include);
    hmtest::WriteFile(env.Rules("system.jqr"), c.system);
    hmtest::WriteFile(env.Rules("user.jqr"), c.user);
    std::string before = env.Log();
    LoadFilterConfiguration();
    // The second load sees the same text. It must not log the error again, which the single
    // occurrence checked below proves.
    LoadFilterConfiguration();
    std::string log = env.Log().substr(before.size());
    EXPECT_EQ(RuleScripts.count("Broken"), 0u);
    const std::string head = "Rule 'Broken' not initialised: ";
    size_t at = log.find(head);
    ASSERT_NE(at, std::string::npos) << log;
    // Log lines end in a carriage return, so the cut there leaves just the message.
    std::string line = log.substr(at, log.find('\r', at) - at);
    // Being longer than the head and the location together means the engine's reason between them
    // is not empty.
    EXPECT_GT(line.size(), head.size() + c.where.size()) << "the engine's reason: " << line;
    EXPECT_EQ(line.compare(line.size() - c.where.size(), c.where.size(), c.where), 0) << line;
    EXPECT_EQ(Occurrences(log, head), 1u) << log;
  }
  // A changed text is a new error.
  hmtest::WriteFile(env.Rules("junksift.inc"), "Why$ = \"\"\r\n");
  // "if else" has not been seen before, so it counts as a new error even without a release.
  hmtest::WriteFile(env.Rules("system.jqr"), "#rule \"Broken\"\r\nif else\r\n#endrule\r\n");
  std::string before = env.Log();
  LoadFilterConfiguration();
  EXPECT_NE(env.Log().find("Rule 'Broken' not initialised: ", before.size()), std::string::npos);
}

// A rules-folder entry that is a FIFO (or a folder) is never opened for
// reading: the load goes on without it and says so.
TEST_F(FilterConfiguration, RulesFolderEntriesThatAreNoFilesAreRefused) {
  hmtest::WriteFile(env.program + "/rules/system.jqr", "#rule \"Good\"\r\nIsSpam()\r\n#endrule\r\n");
  hmtest::WriteFile(env.program + "/rules/junksift.inc", "Why$ = \"\"\r\n");
  // The data copy of junksift.inc is a FIFO while the program copy is a plain file. Because of
  // this, both the copy and the open are refused, as the expected log lines show.
  ASSERT_EQ(::mkfifo(env.Rules("junksift.inc").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(env.Rules("user.jqr").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(env.Rules("spam.lst").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(env.Rules("words.wrd").c_str(), 0700), 0);
  // The load runs on its own thread so that a blocking open on a FIFO can only time out rather
  // than hang the test.
  auto load = std::async(std::launch::async, [] {
    PrepareDataFolder();
    // List names gain their file endings: "spam" is read from spam.lst and "words" from words.wrd.
    // A refused file gives nullptr.
    return LoadPatternList("spam") == nullptr && LoadWordList("words") == nullptr;
  });
  if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Let a hung open go on before failing.
    for (const char* name : {"junksift.inc", "user.jqr", "spam.lst"})
      ::close(::open(env.Rules(name).c_str(), O_RDWR | O_NONBLOCK));
    FAIL() << "the load waited on a FIFO";
  }
  EXPECT_TRUE(load.get());
  // "Good" compiles although the include could not be opened.
  EXPECT_EQ(RuleScripts.count("Good"), 1u) << "the rules that are files still load";
  std::string log = env.Log();
  const std::string data = env.data + "/rules/", program = env.program + "/rules/";
  for (const std::string& line :
       {"Unable to copy " + program + "junksift.inc to " + data + "junksift.inc, it is not a regular file",
        "Unable to open " + data + "junksift.inc, it is not a regular file",
        "Unable to open " + data + "user.jqr, it is not a regular file",
        "List file " + data + "spam.lst refused, it is not a regular file",
        "List file " + data + "words.wrd refused, it is not a regular file"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// The load notes whether a rule that compiled reads the message body (the
// sessions then fetch each message whole at once).
TEST_F(FilterConfiguration, RulesThatReadTheBodyAreNoted) {
  struct Case {
    const char* name;
    std::string rules;
    std::vector<std::string> disabled;
    bool readsBody;
  } cases[] = {
      {"header only", "#rule \"H\"\r\nif HeaderFieldExists(\"X-Spam\") then IsSpam()\r\n#endrule\r\n", {}, false},
      {"body wildcard", "#rule \"B\"\r\nif WildcardMatchBody(\"*x*\") then IsSpam()\r\n#endrule\r\n", {}, true},
      {"any letter case", "#rule \"B\"\r\nif bodymatcheslistitem(\"Spam Phrases\") then IsSpam()\r\n#endrule\r\n", {},
       true},
      {"part count", "#rule \"P\"\r\nn% = GetMsgSegmentCount()\r\n#endrule\r\n", {}, true},
      {"virus scan", "#rule \"V\"\r\nif IsInfected() then IsSpam()\r\n#endrule\r\n", {}, true},
      {"name inside a longer word", "#rule \"H\"\r\nMyFindWordInBody% = 1\r\n#endrule\r\n", {}, false},
      {"disabled body rule", "#rule \"B\"\r\nif FindWordInBody(\"Words\") then IsSpam()\r\n#endrule\r\n", {"B"}, false},
      {"body rule that does not compile", "#rule \"B\"\r\nif CountBodyWordInstances(\"x\") then\r\n#endrule\r\n", {},
       false},
  };
  // The cases show what counts as reading the body. A function name matches in any letter case,
  // and segment counting and the virus scan also count. A name inside a longer identifier does not
  // count, nor does a disabled rule or one that fails to compile.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    hmtest::WriteFile(env.Rules("system.jqr"), k.rules);
    hmtest::WriteFile(env.Rules("user.jqr"), "");
    // DisabledRules is written in every case, often as an empty list, so the {"B"} of one case
    // does not carry into the next.
    FilterEnv::WithSettings("/", [&](CRegistry& key) { key.SetValue("DisabledRules", k.disabled); });
    LoadFilterConfiguration();
    EXPECT_EQ(RulesReadBody, k.readsBody);
  }
}

TEST_F(FilterConfiguration, ReloadsKeepNoStaleHandles) {
  // Both rules share one name, with weights 10 and 20.
  hmtest::WriteFile(env.program + "/rules/system.jqr",
                    "#rule \"Twice\" 10\r\nIsSpam()\r\n#endrule\r\n#rule \"Twice\" 20\r\nIsOK()\r\n#endrule\r\n");
  PrepareDataFolder();
  EXPECT_EQ(RuleNames.size(), 2u);
  EXPECT_EQ(RuleScripts.size(), 1u);
  // Both are named, but one script is kept and the weight is the later rule's 20.
  EXPECT_EQ(RuleWeights["TWICE"], 20u);
  // After three reloads one handle is still open, so each load closes the handles of the one
  // before, the first "Twice" included.
  for (int i = 0; i < 3; ++i) LoadFilterConfiguration();
  EXPECT_EQ(OpenHandles(), 1u);
}

TEST_F(FilterConfiguration, RulesFolderCopy) {
  const time_t t0 = 1600000000;
  enum class Data { None, Older, Equal, Newer };
  struct Case {
    const char* name;
    Data data;
    bool replaced;
  } cases[] = {
      {"system.jqr", Data::None, true},    {"junksift.inc", Data::Older, true},
      {"a.sls", Data::Equal, true},        {"b.swd", Data::Newer, false},
      {"c.lst", Data::None, true},         {"d.lst", Data::Older, false},
      {"e.wrd", Data::Older, false},       {"user.jqr", Data::Older, false},
  };
  for (const Case& c : cases) {
    std::string source = env.program + "/rules/" + c.name;
    hmtest::WriteFile(source, "program copy");
    SetTime(source, t0);
    if (c.data == Data::None) continue;
    hmtest::WriteFile(env.Rules(c.name), "data copy");
    // Older is 100 seconds before the program copy, and Newer is 100 seconds after.
    SetTime(env.Rules(c.name), c.data == Data::Older ? t0 - 100 : c.data == Data::Equal ? t0 : t0 + 100);
  }
  // Neither a folder nor a name without a dot is copied.
  tw::MakeFolders(env.program + "/rules/folder.d");
  hmtest::WriteFile(env.program + "/rules/README", "no dot, no copy");
  PrepareDataFolder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hmtest::ReadFile(env.Rules(c.name)), c.replaced ? "program copy" : "data copy");
  }
  EXPECT_FALSE(Exists(env.Rules("folder.d")));
  EXPECT_FALSE(Exists(env.Rules("README")));

  // Only the first call of a program run copies.
  hmtest::WriteFile(env.Rules("system.jqr"), "edited");
  // The edited copy is now older than the program's, but the second call within the same run
  // copies nothing.
  SetTime(env.Rules("system.jqr"), t0 - 100);
  PrepareDataFolder();
  EXPECT_EQ(hmtest::ReadFile(env.Rules("system.jqr")), "edited");
}

// An upgrade with the times files really get: the new program's rules
// were made (built, unpacked) before the first run copied the old ones,
// and the installer moves them in keeping that time. The copy once took
// the time of copying, so the upgrade never reached the data folder.
TEST_F(FilterConfiguration, RulesUpgradeWithRealFileTimes) {
  const std::string shipped = env.program + "/rules/system.jqr";
  const std::string staged = env.dir / "staged-system.jqr";
  hmtest::WriteFile(shipped, "#rule \"Old\"\r\nIsOK()\r\n#endrule\r\n");
  // The pauses give the three files distinct modification times, with the shipped Old rules older
  // than the staged New ones.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  hmtest::WriteFile(staged, "#rule \"New\"\r\nIsOK()\r\n#endrule\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  PrepareDataFolder();  // first run, after the new rules were made
  ASSERT_EQ(RuleNames, std::vector<std::string>{"Old"});

  // rename keeps the staged file's time. It is newer than the data copy only if the earlier copy
  // kept the source's time rather than taking the time of copying.
  ASSERT_EQ(::rename(staged.c_str(), shipped.c_str()), 0);  // the upgrade
  // This clears the once-per-run mark, so the next PrepareDataFolder copies again as a new start
  // would.
  ResetDataFolderPreparation();                             // the next start
  PrepareDataFolder();
  EXPECT_EQ(RuleNames, std::vector<std::string>{"New"});
  EXPECT_EQ(hmtest::ReadFile(env.Rules("system.jqr")), "#rule \"New\"\r\nIsOK()\r\n#endrule\r\n");

  // A user's later edit of the data copy is newer than the program's and stays.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  hmtest::WriteFile(env.Rules("system.jqr"), "#rule \"Edited\"\r\nIsOK()\r\n#endrule\r\n");
  ResetDataFolderPreparation();
  PrepareDataFolder();
  EXPECT_EQ(RuleNames, std::vector<std::string>{"Edited"});
}

TEST_F(FilterConfiguration, UserRulesFileCreatedOrKept) {
  // A missing user.jqr in the data folder is created empty.
  PrepareDataFolder();
  ASSERT_TRUE(Exists(env.Rules("user.jqr")));
  EXPECT_EQ(hmtest::ReadFile(env.Rules("user.jqr")), "");

  hmtest::WriteFile(env.Rules("user.jqr"), "#rule \"Mine\"\r\n#endrule\r\n");
  ResetDataFolderPreparation();
  PrepareDataFolder();
  EXPECT_EQ(hmtest::ReadFile(env.Rules("user.jqr")), "#rule \"Mine\"\r\n#endrule\r\n");
  // No program system.jqr exists in this test, so "Mine" is the only rule.
  EXPECT_EQ(RuleNames, std::vector<std::string>{"Mine"});
}

TEST_F(FilterConfiguration, ArchiveAreasRegistered) {
  std::string three = env.dir / "three";
  FilterEnv::WithSettings("/", [&](CRegistry& key) { key.SetValue("ArchivePath3", three); });
  PrepareDataFolder();
  // Icons count down from 10 for band 1 to 6 for band 5.
  const int icons[] = {10, 9, 8, 7, 6};
  for (int n = 1; n <= kRatingBandCount; ++n) {
    SCOPED_TRACE(n);
    CRegistry key;
    std::string path = "/Locations/Hollowmere Pro/Rating Band " + std::to_string(n);
    ASSERT_TRUE(key.OpenKey(regUser, "twmsgvwr", path.c_str(), false));
    int type = 0, icon = 0;
    std::string file, parse, name, data;
    EXPECT_TRUE(key.QueryValue("Type", type));
    EXPECT_TRUE(key.QueryValue("File", file));
    EXPECT_TRUE(key.QueryValue("Parse", parse));
    EXPECT_TRUE(key.QueryValue("DisplayName", name));
    EXPECT_TRUE(key.QueryValue("Data", data));
    EXPECT_TRUE(key.QueryValue("Icon", icon));
    EXPECT_EQ(type, 2);
    EXPECT_EQ(file, "jq*.txt");
    EXPECT_EQ(parse, "jq%02d%02d%02d");
    EXPECT_EQ(name, "Rating Band " + std::to_string(n));
    // The registered folder has no trailing slash, unlike archivePath. Band 3 shows the setting as
    // given.
    EXPECT_EQ(data, n == 3 ? three : env.data + "/archive/rating" + std::to_string(n));
    EXPECT_EQ(icon, icons[n - 1]);
    key.CloseKey();
  }
  CRegistry group;
  ASSERT_TRUE(group.OpenKey(regUser, "twmsgvwr", "/Locations/Hollowmere Pro", false));
  std::string display;
  EXPECT_TRUE(group.QueryValue("DisplayName", display));
  EXPECT_EQ(display, "Hollowmere Pro");
}

TEST_F(FilterConfiguration, LoadWaitsForLiveFilters) {
  hmtest::WriteFile(env.Rules("system.jqr"), "#rule \"R\"\r\nIsSpam()\r\n#endrule\r\n");
  // FilterCreated counts a live filter in LiveFilterCount. The load on the other thread must wait
  // until FilterDestroyed brings the count back down.
  FilterCreated();
  std::atomic<bool> done{false};
  std::thread loader([&] {
    LoadFilterConfiguration();
    done = true;
  });
  // However long we wait, the load does not start while a Filter lives.
  tw::SleepMs(200);
  EXPECT_FALSE(done);
  // RuleNames is still empty, so the waiting load had not begun reading rules.
  EXPECT_TRUE(RuleNames.empty());
  FilterDestroyed();
  loader.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(RuleNames, std::vector<std::string>{"R"});
  EXPECT_EQ(LiveFilterCount, 0);
}

TEST_F(FilterConfiguration, FilterWaitsForRunningLoad) {
  // A load holds the mutex from start to end; a Filter made meanwhile
  // waits for it.
  FilterConfigMutex.lock();
  std::atomic<bool> created{false};
  std::thread session([&] {
    FilterCreated();
    created = true;
  });
  tw::SleepMs(100);
  EXPECT_FALSE(created);
  FilterConfigMutex.unlock();
  session.join();
  EXPECT_EQ(LiveFilterCount, 1);
  // LiveFilterCount is global, so it is brought back to 0 for later tests.
  FilterDestroyed();
  EXPECT_EQ(LiveFilterCount, 0);
}

TEST_F(FilterConfiguration, ListNamesStayInRulesFolder) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"Common Spam Body Words", true}, {"..hidden", true}, {"../../etc/passwd", false}, {"a/b", false},
      {"a\\b", false},  {"..", false},  {".", false},       {"", false},  {"a\nb", false}, {"tab\tname", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path;
    // On success the path is the data rules folder plus the name, a dot and the ending. On refusal
    // the path is left empty.
    EXPECT_EQ(ListFilePath(c.name, "swd", path), c.ok);
    if (c.ok)
      EXPECT_EQ(path, env.Rules(std::string(c.name) + ".swd"));
    else
      EXPECT_TRUE(path.empty());
  }
}

TEST_F(FilterConfiguration, ClearListsEmptiesCaches) {
  // The entries are planted directly in the caches without reading any list file.
  PatternListCache["X"] = std::make_shared<const PatternList>(PatternList{"*a*"});
  WordListCache["Y"] = std::make_shared<const WordList>(WordList{"WORD"});
  LoadFilterConfiguration();
  // Every load empties both caches, so list files are read again after it.
  EXPECT_TRUE(PatternListCache.empty());
  EXPECT_TRUE(WordListCache.empty());
}

}  // namespace
