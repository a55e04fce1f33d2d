// The help book of hmpro as shipped beside the program: every topic a
// window opens maps to a page of its own that exists and says something,
// the Settings page's help names every setting, and every control of the
// Settings page has a pop-up text.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "helpservice.h"
#include "testsupport.h"

namespace {

// The help files lie in a "help" folder beside the built program.
std::string HelpFile(const std::string& name) { return hmtest::BinPath("help/" + name); }

// Topic number -> page, from the contents file's entries.
std::map<int, std::string> TopicPages() {
  std::string hhc = hmtest::ReadFile(HelpFile("hmpro.hhc"));
  std::map<int, std::string> pages;
  // The match is case-insensitive. An entry counts only if its OBJECT holds both a Local and a
  // numeric ID parameter, and a repeated ID keeps the last page.
  std::regex entry(R"re(<OBJECT[^>]*>(.*?)</OBJECT>)re", std::regex::icase);
  std::regex local(R"re(name="Local" value="([^"]+)")re", std::regex::icase);
  std::regex id(R"re(name="ID" value="([0-9]+)")re", std::regex::icase);
  for (auto it = std::sregex_iterator(hhc.begin(), hhc.end(), entry); it != std::sregex_iterator(); ++it) {
    std::string body = (*it)[1];
    std::smatch l, i;
    if (std::regex_search(body, l, local) && std::regex_search(body, i, id)) pages[std::stoi(i[1])] = l[1];
  }
  return pages;
}

// The page's text without its tags.
std::string PageText(const std::string& page) {
  // Only the tags are taken out; entities stay as written, so a mustSay text must not contain one.
  return std::regex_replace(hmtest::ReadFile(HelpFile(page)), std::regex("<[^>]*>"), "");
}

// Each topic must be in the contents and its page text longer than 300 characters without tags. It
// must also contain its phrase, matched with exact case.
TEST(HelpBook, EveryTopicAWindowOpensHasARealPage) {
  struct Topic {
    int number;
    const char* opener;
    const char* mustSay;
  } topics[] = {
      {105, "Rules page", "rules"},        {113, "Settings page", "Listen on port"},
      {104, "Patterns page", "pattern"},   {106, "Words page", "word"},
      {114, "Rating page", "band"},        {110, "About page", "version"},
      {111, "Actions dialog", "Archive message to"}, {103, "pattern list editor", "Sort"},
      {107, "word list editor", "Wildcards"},
      {200, "first-run request", "OK"},    {201, "listener error box", "port"},
      {112, "rule code window", "Check"},
  };
  std::map<int, std::string> pages = TopicPages();
  for (const Topic& t : topics) {
    // The test stops at the first missing topic, since pages[t.number] below would otherwise add
    // an empty entry and read a file with no name.
    ASSERT_TRUE(pages.count(t.number)) << "topic " << t.number << " (" << t.opener << ") is not in hmpro.hhc";
    std::string text = PageText(pages[t.number]);
    EXPECT_GT(text.size(), 300u) << pages[t.number] << " is a stub";
    EXPECT_NE(text.find(t.mustSay), std::string::npos) << pages[t.number];
  }
  // Every page the book lists is there.
  std::string hhp = hmtest::ReadFile(HelpFile("hmpro.hhp"));
  // This checks every page the contents file maps, including topics not in the table above.
  for (const auto& [topic, page] : pages) {
    EXPECT_NE(hhp.find(page), std::string::npos) << page << " is not among the book's files";
    EXPECT_FALSE(hmtest::ReadFile(HelpFile(page)).empty()) << page;
  }
}

TEST(HelpBook, SettingsHelpExplainsEverySetting) {
  // 113 is the Settings page's topic; the range texts must appear exactly as written, spaces
  // included.
  std::string text = PageText(TopicPages()[113]);
  for (const char* label :
       {"Listen on port", "Separator Char", "Always pass messages bigger than", "Maximum email collection time",
        "Clear archive of messages older than", "Clear log files older than", "Logging",
        "Create per collection report email", "Show popup status window", "Detailed with protocol", "Detailed",
        "Errors only", "1 to 32000", "0 to 600", "1 to 999"})
    EXPECT_NE(text.find(label), std::string::npos) << label;
}

TEST(HelpBook, SettingsControlsHavePopupTexts) {
  tw::PopupTopics popups;
  ASSERT_TRUE(popups.Load(HelpFile("hmpro-popups.txt")));
  for (int control : {2043, 2051, 2046, 2079, 2045, 2021, 2049, 2028, 2048}) {
    // Pop-up texts are keyed by control number plus kPopupTopicBase; Find gives null for a missing
    // one, and each text must be longer than 20 characters.
    const std::string* text = popups.Find(control + tw::kPopupTopicBase);
    ASSERT_NE(text, nullptr) << control;
    EXPECT_GT(text->size(), 20u) << control;
  }
}

}  // namespace

namespace {

TEST(HelpBook, RulesPageControlsHavePopupTextsAndTheEditorItsPage) {
  tw::PopupTopics popups;
  ASSERT_TRUE(popups.Load(HelpFile("hmpro-popups.txt")));
  for (int control : {2006, 2061, 2062, 2063, 2064}) {
    const std::string* text = popups.Find(control + tw::kPopupTopicBase);
    ASSERT_NE(text, nullptr) << control;
    EXPECT_GT(text->size(), 20u) << control;
  }
  // 112 is the rule code window's page and 105 the Rules page's, the same topics as in the first
  // test's table.
  std::string editor = PageText(TopicPages()[112]);
  for (const char* words : {"Check", "Read Only", "Close", "Script parsed and ran OK", "run limits", "Rule enabled"})
    EXPECT_NE(editor.find(words), std::string::npos) << words;
  std::string rules = PageText(TopicPages()[105]);
  for (const char* words : {"New", "Edit...", "Delete", "Copy", "Rule of that name already exists", "0.0", "10.0"})
    EXPECT_NE(rules.find(words), std::string::npos) << words;
}

}  // namespace
