// Filter::Check: rule verdicts and ratings, the score in whole tenths and
// its band, the decision header lines, the subject rewrite, the
// collection-report entries, the archive copy and the verdict; a failing
// rule ends only itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "filter.h"
#include "fake_message_source.h"
#include "filter_env.h"
#include "filtercontext.h"
#include "message.h"
#include "scriptfunctions.h"
#include "testsupport.h"
#include "twscript.h"
#include "twsystem.h"

namespace {

using hmtest::ReadFile;
using hmtest::WriteFile;

// A test-only script function that hands text with line breaks to the
// decision details, the way a message-side function might.
int InjectDetails(const ScriptArg*) {
  // Line breaks of every kind reach the decision details here; DetailsNeverBreakTheHeader expects
  // each CR and each LF to become a blank, so "one\r\nX-Injected" ends up as "one  X-Injected"
  // with two blanks.
  AddDecisionDetails("one\r\nX-Injected: yes\rtwo\nthree");
  return 0;
}

// The rules call this as InjectDetails(); the table holds the one entry that SetUp registers with
// a count of 1.
const ScriptFunctionInfo kTestFunctions[] = {
    {"INJECTDETAILS", kScriptProcedure, "", &InjectDetails, nullptr},
};

class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This runs before every test, so each fresh configuration can call InjectDetails. The other
    // two rule files are written empty, so only the rules handed to Load are in play.
    ASSERT_TRUE(RegisterScriptFunctions(kTestFunctions, 1, &FreeString));
    WriteFile(env.Rules("junksift.inc"), "");
    WriteFile(env.Rules("user.jqr"), "");
  }

  // Loads these rules ("system.jqr") with the settings set so far.
  void Load(const std::string& rules) {
    WriteFile(env.Rules("system.jqr"), rules);
    // The configuration is read here together with the settings, so a test must write its Setting
    // calls before it calls Load.
    LoadFilterConfiguration();
  }

  static void Setting(const char* name, int value) {
    // The value goes to the "hmpro" key at its root. If the key cannot be created, WithSettings
    // returns without writing anything.
    FilterEnv::WithSettings("/", [&](CRegistry& key) { key.SetValue(name, value); });
  }
  static void Setting(const char* name, const char* value) {
    FilterEnv::WithSettings("/", [&](CRegistry& key) { key.SetValue(name, value); });
  }
  // Bands without actions, so a test turns on only what it looks at.
  static void QuietBands() {
    // This turns off the subject rewrite, the archive copy and the report entry of every band,
    // through names such as "Subject1" or "CollectionEmail5".
    for (int n = 1; n <= kRatingBandCount; ++n) {
      for (const char* what : {"Subject%d", "Archive%d", "CollectionEmail%d"}) {
        char name[32];
        snprintf(name, sizeof name, what, n);
        Setting(name, 0);
      }
    }
  }

  std::string Spool(const std::string& text, const std::string& name = "msg00001.msg") {
    // Spool files go under data/state in the fresh folder, so a second call with the same name
    // overwrites the first.
    std::string path = env.data + "/state/" + name;
    tw::MakeFolders(env.data + "/state");
    WriteFile(path, text);
    m_paths.push_back(path);
    return path;
  }

  // Checks the stored message; gives the verdict.
  bool Check(Filter& filter, const std::string& path, int size = 100) {
    // Each check gets its own default FakeMessageSource. The size is the one compared with
    // MaxSpamSize: with a setting of 1, 1024 still runs the rules and 1025 skips them.
    MessageDescriptor d = MakeMessageDescriptor(path.c_str());
    hmtest::FakeMessageSource source;
    return filter.Check(d, size, source);
  }

  FilterEnv env;
  std::vector<std::string> m_paths;
};

// The message is already in stored form, with CR LF lines and a last "." line, so it is written as
// it stands.
const std::string kPlain =
    "From: x@y\r\n"
    "Subject: Hello there\r\n"
    "Date: Mon, 15 Dec 2003 10:20:30 +0000\r\n"
    "\r\n"
    "Body line\r\n"
    ".\r\n";

// SpamRule("A", 50) gives "#rule \"A\" 50\r\nIsSpam()\r\n#endrule\r\n". The text in more goes
// before IsSpam(). The weight is in tenths, so 50 is shown as "rating total 5.0".
std::string SpamRule(const std::string& name, int weight, const std::string& more = "") {
  return "#rule \"" + name + "\" " + std::to_string(weight) + "\r\n" + more + "IsSpam()\r\n#endrule\r\n";
}

// ---------------------------------------------------------------- rating

TEST(RatingBands, ScoresOnABorderBelongToTheLowerBand) {
  // BandBorderTenths is process-wide, so it is saved here and copied back after the loop. EXPECT
  // failures do not leave the test, so the copy back always runs.
  const int saved[6] = {BandBorderTenths[0], BandBorderTenths[1], BandBorderTenths[2],
                        BandBorderTenths[3], BandBorderTenths[4], BandBorderTenths[5]};
  for (int border = 1; border <= 99; ++border) {
    SCOPED_TRACE(border);
    // With borders {0, border, 100, ...}, a score equal to border still falls in band 1 and one
    // tenth more falls in band 2.
    const int borders[6] = {0, border, 100, 100, 100, 100};
    std::copy(std::begin(borders), std::end(borders), BandBorderTenths);
    EXPECT_EQ(RatingBandForScore(border), 1);
    EXPECT_EQ(RatingBandForScore(border + 1), 2);
  }
  std::copy(std::begin(saved), std::end(saved), BandBorderTenths);
}

// The lowest score is 1, so weight 0 also scores 1. The cases show the default borders at 20, 40,
// 60 and 80 tenths: 20 is in band 1, 21 in band 2, and 61 in band 4.
TEST_F(FilterTest, ScoreSelectsTheBand) {
  QuietBands();
  struct Case {
    int weight;
    int score;
    int band;
  } cases[] = {
      {0, 1, 1}, {1, 1, 1}, {20, 20, 1}, {21, 21, 2}, {40, 40, 2}, {41, 41, 3},
      {50, 50, 3}, {60, 60, 3}, {61, 61, 4}, {80, 80, 4}, {81, 81, 5}, {100, 100, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.weight);
    Load(SpamRule("A", c.weight));
    Filter filter;
    EXPECT_TRUE(Check(filter, Spool(kPlain)));
    EXPECT_EQ(filter.LastScore(), c.score);
    EXPECT_EQ(filter.LastBand(), c.band);
  }
}

// Rating1 = 21 puts band 1's upper border at 2.1 in whole tenths. A score of 21 equals the border,
// so it stays in band 1 instead of slipping over through a binary fraction.
TEST_F(FilterTest, BorderSettingsInTenthsHoldExactly) {
  QuietBands();
  // 2.1 is no exact binary fraction: compared in tenths, a rule of weight
  // 21 sits on the border and stays in band 1.
  Setting("Rating1", 21);
  Load(SpamRule("A", 21));
  Filter filter;
  Check(filter, Spool(kPlain));
  EXPECT_EQ(filter.LastBand(), 1);
}

// The totals run 2, then 93, then 100. The maximum is reached at rule C, so C is the current rule,
// D never runs, and the score shown is 10.0.
TEST_F(FilterTest, MaximumReachedStopsTheRules) {
  QuietBands();
  Load(SpamRule("A", 2) + SpamRule("B", 91) + SpamRule("C", 7) + SpamRule("D", 50));
  Filter filter;
  Check(filter, Spool(kPlain));
  EXPECT_EQ(filter.LastScore(), 100);
  EXPECT_EQ(filter.LastBand(), 5);
  EXPECT_EQ(filter.CurrentRuleName(), "C");
  EXPECT_NE(filter.DecisionBlock().find("Rule 'C' detected spam from x@y, rating total 10.0\r\n"
                                        "X-Hollowmere-Pro: Max spam rating reached, skipping further rules\r\n"),
            std::string::npos);
  EXPECT_EQ(env.Log().find("Running D"), std::string::npos);
}

// A sum of 70 + 60 = 130 is capped and shown as 10.0. Each rule's details follow its own line, as
// a tab-indented line.
TEST_F(FilterTest, OverTheMaximumIsShownAsTen) {
  QuietBands();
  Load(SpamRule("A", 70, "AddDecisionDetails(\"first\")\r\n") +
       SpamRule("B", 60, "AddDecisionDetails(\"second\")\r\n"));
  Filter filter;
  Check(filter, Spool(kPlain));
  EXPECT_EQ(filter.DecisionBlock(),
            "X-Hollowmere-Pro: Rule 'A' detected spam from x@y, rating total 7.0\r\n"
            "\tfirst\r\n"
            "X-Hollowmere-Pro: Rule 'B' detected spam from x@y, rating total 10.0\r\n"
            "\tsecond\r\n"
            "X-Hollowmere-Pro: Max spam rating reached, skipping further rules\r\n");
}

// IsOK() drops the total of 70 back to the lowest score of 1 and ends the checking, so rule C
// never runs.
TEST_F(FilterTest, GoodVerdictResetsTheScore) {
  QuietBands();
  Load(SpamRule("A", 70) + "#rule \"Friend\"\r\nIsOK()\r\n#endrule\r\n" + SpamRule("C", 50));
  Filter filter;
  Check(filter, Spool(kPlain));
  EXPECT_EQ(filter.LastScore(), 1);
  EXPECT_EQ(filter.LastBand(), 1);
  EXPECT_NE(filter.DecisionBlock().find("X-Hollowmere-Pro: Rule 'Friend' detected message from x@y OK\r\n"),
            std::string::npos);
  EXPECT_EQ(env.Log().find("Running C"), std::string::npos);
}

// SetRuleRating replaces A's 50 with -300. Even with B's 30 added, the total stays below the
// lowest score, so it comes out as 1.
TEST_F(FilterTest, NegativeRatingGivesTheLowestScore) {
  QuietBands();
  Load(SpamRule("A", 50, "SetRuleRating(-300)\r\n") + SpamRule("B", 30));
  Filter filter;
  Check(filter, Spool(kPlain));
  EXPECT_EQ(filter.LastScore(), 1);
  EXPECT_EQ(filter.LastBand(), 1);
}

// GetRuleRating() starts at the rule's weight of 35, so adding 10 gives a score of 45.
TEST_F(FilterTest, RuleRatingStartsAtTheWeight) {
  QuietBands();
  Load("#rule \"A\" 35\r\nSetRuleRating(GetRuleRating() + 10)\r\nIsSpam()\r\n#endrule\r\n");
  Filter filter;
  Check(filter, Spool(kPlain));
  EXPECT_EQ(filter.LastScore(), 45);
}

// StopChecking() still lets A's own IsSpam() count its 30; only the rules after it are skipped.
TEST_F(FilterTest, StopCheckingEndsAfterTheRulesVerdict) {
  QuietBands();
  Load(SpamRule("A", 30, "StopChecking()\r\n") + SpamRule("B", 30));
  Filter filter;
  Check(filter, Spool(kPlain));
  EXPECT_EQ(filter.LastScore(), 30);
  EXPECT_EQ(env.Log().find("Running B"), std::string::npos);
}

// A rule that gives no verdict adds nothing. The score stays 1, "No rules matched" is logged, and
// no decision lines are made.
TEST_F(FilterTest, NoRuleMatchedIsLogged) {
  QuietBands();
  Load("#rule \"Quiet\"\r\nx% = 1\r\n#endrule\r\n");
  Filter filter;
  Check(filter, Spool(kPlain));
  EXPECT_EQ(filter.LastScore(), 1);
  EXPECT_NE(env.Log().find("No rules matched"), std::string::npos);
  EXPECT_EQ(filter.DecisionBlock(), "");
}

// "if then" does not parse, so the rule name is logged but never run, and rule A still counts its
// 30.
TEST_F(FilterTest, NameWithoutScriptIsLoggedAndSkipped) {
  QuietBands();
  Load("#rule \"Broken\"\r\nif then\r\n#endrule\r\n" + SpamRule("A", 30));
  Filter filter;
  Check(filter, Spool(kPlain));
  std::string log = env.Log();
  EXPECT_NE(log.find("Broken"), std::string::npos);
  EXPECT_EQ(log.find("Running Broken"), std::string::npos);
  EXPECT_EQ(filter.LastScore(), 30);
}

TEST_F(FilterTest, OrderNameInOtherCaseStillRuns) {
  QuietBands();
  // The order lists "spam" in lower case, and the rule is still found under the name "Spam".
  FilterEnv::WithSettings("/", [](CRegistry& key) { key.SetValue("RuleOrder", std::vector<std::string>{"spam"}); });
  Load(SpamRule("Spam", 30));
  Filter filter;
  Check(filter, Spool(kPlain));
  EXPECT_EQ(filter.LastScore(), 30);
}

TEST_F(FilterTest, LargeMessageSkipsTheRules) {
  QuietBands();
  // MaxSpamSize is in units of 1024 bytes.
  Setting("MaxSpamSize", 1);  // 1024 bytes
  Load(SpamRule("A", 90));
  {
    Filter filter;
    Check(filter, Spool(kPlain), 1024);
    EXPECT_EQ(filter.LastScore(), 90);
  }
  Filter filter;
  Check(filter, Spool(kPlain), 1025);
  EXPECT_EQ(filter.LastScore(), 1);
  EXPECT_NE(env.Log().find("Large message, skipping scanning phase"), std::string::npos);
}

// ---------------------------------------------------------------- failures

TEST_F(FilterTest, FailingRuleEndsOnlyItselfAndKeepsTheMessage) {
  QuietBands();
  // Turning off AllowThrough makes bands 4 and 5 reject.
  Setting("AllowThrough5", 0);
  Setting("AllowThrough4", 0);
  // Divider calls IsSpam() and then divides by zero, and Runaway loops until it fails. The score
  // of 70 shows that only After's verdict counted, yet the test expects the message kept.
  Load("#rule \"Divider\" 90\r\nIsSpam()\r\nx% = 1 / 0\r\n#endrule\r\n" + SpamRule("After", 70) +
       "#rule \"Runaway\" 10\r\nrepeat\r\nuntil false\r\n#endrule\r\n");
  Filter filter;
  EXPECT_TRUE(Check(filter, Spool(kPlain)));
  // The broken rule gave no verdict; the next one still ran.
  EXPECT_EQ(filter.LastScore(), 70);
  std::string log = env.Log();
  EXPECT_NE(log.find("Rule 'Divider' failed: Division by zero"), std::string::npos);
  EXPECT_NE(log.find("Rule 'Runaway' failed"), std::string::npos);
}

TEST_F(FilterTest, BandThatRejectsGivesFalse) {
  QuietBands();
  // With band 5 rejecting, a weight of 90 gives false. After reloading, 30 falls in band 2, which
  // lets the message through.
  Setting("AllowThrough5", 0);
  Load(SpamRule("A", 90));
  {
    Filter filter;
    EXPECT_FALSE(Check(filter, Spool(kPlain)));
  }
  Load(SpamRule("A", 30));
  Filter second;
  EXPECT_TRUE(Check(second, Spool(kPlain)));
}

TEST_F(FilterTest, MessageNotArchivedIsNotDeleted) {
  // QuietBands is not called here, so band 1 archives. With no rules the score is 1, which lands
  // in band 1, and band 1 rejects.
  Setting("AllowThrough1", 0);
  Load("");
  {
    // Band 1 rejects and archives; the copy fails (no spool file).
    Filter filter;
    // The spool file does not exist, so the copy fails. A message that was not archived is kept,
    // so the verdict is true.
    EXPECT_TRUE(Check(filter, env.data + "/state/none.msg"));
    std::string log = env.Log();
    EXPECT_NE(log.find("Unable to open file " + env.data + "/state/none.msg"), std::string::npos);
    EXPECT_NE(log.find("not archived, so not deleted"), std::string::npos);
  }
  // With the band's archive off, the band's verdict stands.
  Setting("Archive1", 0);
  Load("");
  Filter filter;
  EXPECT_FALSE(Check(filter, env.data + "/state/none.msg"));
}

// A header-only spool file whose whole message could not be fetched is no
// archive copy: a band that archives and deletes keeps the message.
TEST_F(FilterTest, HeaderOnlyMessageIsNotArchivedSoNotDeleted) {
  struct Row {
    const char* what;
    bool headerOnly;
    bool downloadWorks;
    bool keep;      // the verdict
    bool archived;  // a copy in the band's temporary file
  } rows[] = {
      {"whole from the start", false, true, false, true},
      {"header only, download works", true, true, false, true},
      {"header only, download fails (disk full, RETR refused)", true, false, true, false},
  };
  // One configuration serves all rows. Band 1 both archives and rejects, and every message scores
  // 1.
  QuietBands();
  Setting("Archive1", 1);
  Setting("AllowThrough1", 0);
  Load("");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string path = Spool(kPlain);
    Filter filter;
    MessageDescriptor d = MakeMessageDescriptor(path.c_str());
    hmtest::FakeMessageSource source;
    source.headerOnly = row.headerOnly;
    // The lambda reads the row by reference, and row outlives this iteration's check.
    source.download = [&] { return row.downloadWorks; };
    EXPECT_EQ(filter.Check(d, 100, source), row.keep);
    EXPECT_EQ(filter.Archive().TempFiles().size(), row.archived ? 1u : 0u);
    if (!row.archived) {
      std::string log = env.Log();
      EXPECT_NE(log.find("Message " + path + " is still header only, not archived"), std::string::npos);
      EXPECT_NE(log.find("Message " + path + " not archived, so not deleted"), std::string::npos);
    }
    // This drops this row's temporary copy without merging it into a day file.
    filter.MergeArchives(false);
  }
}

// ---------------------------------------------------------------- decision lines

TEST_F(FilterTest, DetailsNeverBreakTheHeader) {
  QuietBands();
  // With Subject3 on, the rewrite writes the decision lines into the spool file itself, so the
  // test can scan them there.
  Setting("Subject3", 1);
  Load(SpamRule("A", 50, "InjectDetails()\r\nAddDecisionDetails(\"   \")\r\n"));
  // A bare CR in the From field reaches the sender text.
  std::string path = Spool("From: x@y\rX-Evil: 1\r\nSubject: s\r\n\r\nbody\r\n.\r\n");
  Filter filter;
  Check(filter, path);
  std::string out = ReadFile(path);
  EXPECT_EQ(out.find("\nX-Injected"), std::string::npos);
  EXPECT_EQ(out.find("\rX-Injected"), std::string::npos);
  EXPECT_EQ(out.find("\nX-Evil"), std::string::npos);
  // The bare CR of the original From line stays in the header. No second one may appear in the
  // copied sender text.
  EXPECT_EQ(out.find("\rX-Evil"), out.rfind("\rX-Evil")) << "only the original From line has one";
  EXPECT_NE(out.find("\tone  X-Injected: yes two three\r\n"), std::string::npos);
  // Every inserted line ends in CR LF and holds no other CR or LF.
  size_t start = out.find("X-Hollowmere-Pro: ");
  ASSERT_NE(start, std::string::npos);
  // The scan runs from the first inserted line to the CR LF that ends the last header line. Each
  // CR must be followed by LF, and each LF preceded by CR.
  std::string inserted = out.substr(start, out.find("\r\n\r\n") + 2 - start);
  for (size_t i = 0; i < inserted.size(); ++i) {
    if (inserted[i] == '\n') {
      EXPECT_EQ(inserted[i - 1], '\r') << i;
    }
    if (inserted[i] == '\r') {
      EXPECT_EQ(inserted[i + 1], '\n') << i;
    }
  }
}

TEST(HeaderSafeText, LineBreaksAndNulBecomeBlanks) {
  // The length of 7 keeps the NUL, which would otherwise end the literal.
  EXPECT_EQ(HeaderSafe(std::string("a\rb\nc\0d", 7)), "a b c d");
}

// ---------------------------------------------------------------- subject

struct RewriteCase {
  const char* what;
  std::string in;
  std::string macro;
  std::string out;
};

TEST_F(FilterTest, SubjectRewrite) {
  const std::string block = "X-Hollowmere-Pro: Rule 'A' detected spam from a@b, rating total 5.0\r\n";
  // These cases show where the rewrite goes. A folded continuation line stays after the new
  // Subject. A missing Subject is added at the end of the header. An unknown macro such as
  // %%NOPE%% becomes empty while a lone "%%" stays. The decision block always comes last before
  // the empty line, and that line is added when the message has none.
  const RewriteCase cases[] = {
      {"replaced", "From: a@b\r\nSubject: Hi\r\n\r\nbody\r\n.\r\n", "SPAM - %%SUBJECT%%",
       "From: a@b\r\nSubject: SPAM - Hi\r\n" + block + "\r\nbody\r\n.\r\n"},
      {"lower case", "From: a@b\r\nsubject: Hi\r\n\r\nbody\r\n.\r\n", "[%%SUBJECT%%]",
       "From: a@b\r\nSubject: [Hi]\r\n" + block + "\r\nbody\r\n.\r\n"},
      {"folded", "From: a@b\r\nSubject: Hi\r\n there\r\nTo: c@d\r\n\r\nbody\r\n.\r\n", "X",
       "From: a@b\r\nSubject: X\r\n there\r\nTo: c@d\r\n" + block + "\r\nbody\r\n.\r\n"},
      {"missing", "From: a@b\r\n\r\nSubject: in the body\r\n.\r\n", "New",
       "From: a@b\r\nSubject: New\r\n" + block + "\r\nSubject: in the body\r\n.\r\n"},
      {"from macro", "From: a@b\r\nSubject: Hi\r\n\r\nb\r\n.\r\n", "%%FROM%% %%NOPE%% 50%%",
       "From: a@b\r\nSubject: a@b  50%%\r\n" + block + "\r\nb\r\n.\r\n"},
      {"long line", "From: a@b\r\nX-Long: " + std::string(300, 'x') + "\r\nSubject: Hi\r\n\r\nb\r\n.\r\n", "S",
       "From: a@b\r\nX-Long: " + std::string(300, 'x') + "\r\nSubject: S\r\n" + block + "\r\nb\r\n.\r\n"},
      {"header only", "From: a@b\r\nSubject: Hi\r\n\r\n.\r\n", "S",
       "From: a@b\r\nSubject: S\r\n" + block + "\r\n.\r\n"},
      {"no empty line", "From: a@b\r\nSubject: Hi\r\n.\r\n", "S",
       "From: a@b\r\nSubject: S\r\n" + block + "\r\n.\r\n"},
  };
  QuietBands();
  Setting("Subject3", 1);
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The macro is written before Load, so each case's configuration picks it up.
    Setting("SubjectMacro3", c.macro.c_str());
    Load(SpamRule("A", 50));
    std::string path = Spool(c.in);
    Filter filter;
    Check(filter, path);
    EXPECT_EQ(ReadFile(path), c.out);
    // The rewrite may write a "_temp" file beside the spool file, but none may be left afterwards.
    EXPECT_FALSE(TWFile::exists((path + "_temp").c_str()));
  }
}

TEST_F(FilterTest, MacroValueWithLineBreakStaysOnTheSubjectLine) {
  QuietBands();
  Setting("Subject1", 1);
  Setting("SubjectMacro1", "%%X-TRICK%%");
  Load("");
  // The X-Trick value holds a bare CR before "Subject: forged". The macro copies it into the new
  // subject with the CR as a blank, so no second Subject line is made.
  std::string path = Spool("From: a@b\r\nX-Trick: a\rSubject: forged\r\nSubject: s\r\n\r\nb\r\n.\r\n");
  Filter filter;
  Check(filter, path);
  std::string out = ReadFile(path);
  EXPECT_NE(out.find("Subject: a Subject: forged\r\n"), std::string::npos) << out;
}

TEST_F(FilterTest, NoRewriteWhenTheBandSaysNo) {
  QuietBands();
  // QuietBands left band 3's rewrite off, so the file must stay byte for byte the same.
  Load(SpamRule("A", 50));
  std::string path = Spool(kPlain);
  Filter filter;
  Check(filter, path);
  EXPECT_EQ(ReadFile(path), kPlain);
}

// ---------------------------------------------------------------- report

TEST_F(FilterTest, CollectionReportEntries) {
  QuietBands();
  Setting("CollectionEmail3", 1);
  Setting("CollectionEmail1", 1);
  Setting("Subject3", 1);
  Load(SpamRule("A", 50, "AddDecisionDetails(\"why\")\r\n") +
       "#rule \"Friend\"\r\nif GetRuleRating() = 77 then IsOK()\r\n#endrule\r\n");
  Filter filter;
  ASSERT_FALSE(filter.ReportPath().empty());
  Check(filter, Spool(kPlain, "msg00001.msg"));
  // The good rule did not fire on this one (no entry for it).
  EXPECT_EQ(ReadFile(filter.ReportPath()),
            "-----------------\r\n"
            "From: x@y\r\n"
            "Subject: Hello there\r\n"
            "=================\r\n"
            "SPAM - rating 5.0\r\n"
            "=================\r\n"
            "Rule 'A' detected spam from x@y, rating total 5.0\r\n"
            "\twhy\r\n"
            "-----------------\r\n"
            "\r\n");
  // When the report has entries, CloseReport returns the report's path.
  std::string path = filter.CloseReport();
  EXPECT_EQ(path, filter.ReportPath());
}

TEST_F(FilterTest, ReportSaysMessageOkAfterAGoodVerdict) {
  QuietBands();
  Setting("CollectionEmail1", 1);
  Load("#rule \"Friend\"\r\nIsOK()\r\n#endrule\r\n");
  Filter filter;
  Check(filter, Spool(kPlain));
  std::string report = ReadFile(filter.CloseReport());
  EXPECT_NE(report.find("=================\r\nMessage OK\r\n=================\r\n"
                        "Rule 'Friend' detected message from x@y OK\r\n"),
            std::string::npos);
}

TEST_F(FilterTest, ReportWithoutEntriesIsNotOffered) {
  QuietBands();
  // Band 3's report entry is off, so the report stays empty. CloseReport then gives an empty path,
  // although the file exists with mode 0600.
  Load(SpamRule("A", 50));  // band 3 does not list messages
  std::string reportPath;
  {
    Filter filter;
    Check(filter, Spool(kPlain));
    EXPECT_FALSE(filter.ReportHasContent());
    EXPECT_EQ(filter.CloseReport(), "");
    reportPath = filter.ReportPath();
    EXPECT_TRUE(TWFile::exists(reportPath.c_str()));
    struct stat st {};
    ASSERT_EQ(::stat(reportPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the report names senders and subjects";
  }
  // The report file goes with the Filter.
  EXPECT_FALSE(TWFile::exists(reportPath.c_str()));
}

// ---------------------------------------------------------------- archive

TEST_F(FilterTest, ArchivedCopyCarriesTheRewrite) {
  QuietBands();
  // The archive copy is taken after the subject rewrite, so the temporary file and the day file
  // hold the rewritten bytes.
  Setting("Archive3", 1);
  Setting("Subject3", 1);
  Load(SpamRule("A", 50));
  std::string path = Spool(kPlain);
  std::string folder = RatingBands[2].archivePath;
  Filter filter;
  Check(filter, path);
  std::string rewritten = ReadFile(path);
  ASSERT_EQ(filter.Archive().TempFiles().size(), 1u);
  EXPECT_EQ(ReadFile(filter.Archive().TempFiles()[0]), rewritten);
  filter.MergeArchives(true);
  EXPECT_EQ(ReadFile(folder + DayFileName(time(nullptr), ".txt")), rewritten);
  EXPECT_EQ(hmtest::ListDir(folder), std::vector<std::string>{DayFileName(time(nullptr), ".txt")});
}

// The destructor of a Filter whose copies were never merged removes its temporary day file.
TEST_F(FilterTest, UnmergedCopiesGoWithTheFilter) {
  QuietBands();
  Setting("Archive1", 1);
  Load("");
  std::string folder = RatingBands[0].archivePath;
  {
    Filter filter;
    Check(filter, Spool(kPlain));
    EXPECT_EQ(hmtest::ListDir(folder).size(), 1u);
  }
  EXPECT_TRUE(hmtest::ListDir(folder).empty());
}

// ---------------------------------------------------------------- script test

TEST_F(FilterTest, RunRuleRunsOneRuleWithTheRating) {
  QuietBands();
  Load("");
  int32_t handle = CreateScript();
  ASSERT_TRUE(ParseScript(handle, "SetRuleRating(GetRuleRating() * 2)\r\nIsSpam()\r\n"));
  Filter filter;
  MessageDescriptor d = MakeMessageDescriptor(Spool(kPlain).c_str());
  hmtest::FakeMessageSource source;
  // RunRule runs just this script, with 21 as the starting rating, so doubling gives 42. It writes
  // no decision line and clears Filter::Current() afterwards. The handle stays the caller's to
  // close.
  filter.RunRule(d, handle, 21, source);
  EXPECT_EQ(filter.RuleRating(), 42);
  EXPECT_TRUE(filter.SpamFlag());
  EXPECT_EQ(filter.DecisionBlock(), "");
  EXPECT_EQ(Filter::Current(), nullptr);
  CloseScript(handle);
}

}  // namespace
