// A rule written the way the Rules page and the rule code dialog write it
// (a new user rule, renamed, its body tested on a message file and saved,
// its rating set and the sheet confirmed) is applied by the next
// collection through "hmpro -headless" from a private Dovecot.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "appvalues.h"
#include "filterconfig.h"
#include "headless_proxy.h"
#include "pop3_fixtures.h"
#include "registry.h"
#include "rulecodemodel.h"
#include "rulelistmodel.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPills =
    "From: seller@example.com\r\nTo: alice@example.com\r\nSubject: Cheap pills today\r\n"
    "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\nMessage-ID: <p1@example.com>\r\n\r\nBuy them.\r\n";
constexpr const char* kMeeting =
    "From: bob@example.com\r\nTo: alice@example.com\r\nSubject: Meeting notes\r\n"
    "Date: Mon, 14 Dec 2026 11:00:00 +0000\r\nMessage-ID: <m1@example.com>\r\n\r\nSee you.\r\n";
constexpr const char* kBody =
    "if WildcardMatch(Subject$, \"*pills*\") then\r\n"
    "  AddDecisionDetails(\"Pills in the subject\")\r\n"
    "  IsSpam()\r\n"
    "endif\r\n";

TEST(RulesEditE2E, ANewRuleFromTheEditorsIsAppliedByTheNextCollection) {
  hmtest::DovecotServer dovecot;
  dovecot.AddMessage("1000000001.M1P1.test", kPills);
  dovecot.AddMessage("1000000002.M2P1.test", kMeeting);
  ASSERT_TRUE(dovecot.Start());
  hmtest::HeadlessProxy proxy;
  proxy.SeedDefaults();
  // A first run prepares the data folder (the program's rules, include
  // and lists), as on a user's machine.
  ASSERT_TRUE(proxy.Start()) << proxy.Log();
  ASSERT_EQ(proxy.Stop(), 0);

  // This process edits the same settings and files the proxy will read.
  std::vector<std::unique_ptr<hmtest::ScopedEnv>> env;
  for (const std::string& entry : proxy.env()) {
    size_t eq = entry.find('=');
    env.push_back(std::make_unique<hmtest::ScopedEnv>(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str()));
  }
  SettingsCollection = regUser;
  DataRoot = proxy.Root();
  std::string rules = proxy.Root() + "/rules";
  fs::create_directories(rules);
  ASSERT_TRUE(StartFilterEngine());
  {
    RuleListModel list(rules);
    list.Load();
    int index = list.AddNew();
    ASSERT_GE(index, 0) << list.lastError();
    ASSERT_EQ(list.Rename(index, "Pills/subject"), RuleListModel::RenameResult::Renamed);
    RuleCodeModel code(rules, "Pills/subject", true, true, 50);
    code.Load();
    std::string message = proxy.dir() / "pills.txt";
    hmtest::WriteFile(message, kPills);
    ScriptTestResult test = code.Test(kBody, message);
    ASSERT_EQ(test.stage, ScriptTestResult::Stage::Ran) << test.errorText;
    EXPECT_TRUE(test.spam);
    code.SpinRating(-50);  // 5.0 up to 10.0
    ASSERT_EQ(code.SaveBody(kBody), RuleFileResult::Done) << code.lastError();
    list.ApplyEdit(index, code.rating(), code.enabled());
    ASSERT_TRUE(list.Save());
  }
  StopFilterEngine();
  EXPECT_NE(hmtest::ReadFile(rules + "/user.jqr").find("#rule \"Pills%2fsubject\"\r\n" + std::string(kBody) + "#endrule"),
            std::string::npos);

  ASSERT_TRUE(proxy.Start()) << proxy.Log();
  fs::create_directories(proxy.dir() / "out");
  std::string user = "alice@127.0.0.1:" + std::to_string(dovecot.port());
  ASSERT_EQ(proxy.Run("/usr/bin/python3", {hmtest::FixturePath("poplib_collect.py"), std::to_string(proxy.port()), user,
                                           proxy.dir() / "out"},
                      proxy.dir() / "printed.txt"),
            0)
      << hmtest::ReadFile(proxy.dir() / "printed.txt");
  std::string pills, meeting;
  for (const std::string& name : hmtest::ListDir(proxy.dir() / "out")) {
    std::string text = hmtest::ReadFile(proxy.dir() / "out/" + name);
    if (text.find("<p1@example.com>") != std::string::npos) pills = text;
    if (text.find("<m1@example.com>") != std::string::npos) meeting = text;
  }
  ASSERT_FALSE(pills.empty()) << proxy.Log();
  EXPECT_NE(pills.find("Pills in the subject"), std::string::npos) << pills;
  EXPECT_NE(pills.find("\r\nSubject: SPAM"), std::string::npos) << pills;
  ASSERT_FALSE(meeting.empty());
  EXPECT_EQ(meeting.find("Pills in the subject"), std::string::npos) << meeting;
  EXPECT_EQ(proxy.Stop(), 0);
}

}  // namespace
