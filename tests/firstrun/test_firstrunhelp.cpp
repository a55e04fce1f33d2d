// The wizard's help book as shipped beside the program: topics 1000 to
// 1008 each open a real page of their own that says what the step does,
// and the page on setting up a mail program says how to reach the proxy
// and that the password travels unencrypted.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "testsupport.h"

namespace {

std::string HelpFile(const std::string& name) { return hmtest::BinPath("help/" + name); }

// Topic number -> page, from the contents file's entries.
std::map<int, std::string> TopicPages() {
  std::string hhc = hmtest::ReadFile(HelpFile("firstrun.hhc"));
  std::map<int, std::string> pages;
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

std::string PageText(const std::string& page) {
  return std::regex_replace(hmtest::ReadFile(HelpFile(page)), std::regex("<[^>]*>"), "");
}

}  // namespace

TEST(FirstRunHelp, EveryPageHasATopicThatSaysWhatItDoes) {
  struct Topic {
    int number;
    const char* page;
    const char* mustSay;
  } topics[] = {
      {1000, "welcome", "Next"},          {1001, "listen port", "in use"},
      {1002, "separator", "separator"},   {1003, "user rules", "user.jqr"},
      {1004, "lists", "My Personal Addresses.lst"}, {1005, "apply", "saves"},
      {1006, "e-mail client", "View The Web Pages"}, {1007, "completed", "started Hollowmere Pro"},
      // It said the free edition was moved when its settings could not be
      // changed.
      {1008, "completed, free edition not moved", "still listens on its old port"},
  };
  std::map<int, std::string> pages = TopicPages();
  std::string hhp = hmtest::ReadFile(HelpFile("firstrun.hhp"));
  for (const Topic& t : topics) {
    ASSERT_TRUE(pages.count(t.number)) << "topic " << t.number << " (" << t.page << ") is not in firstrun.hhc";
    std::string text = PageText(pages[t.number]);
    EXPECT_GT(text.size(), 400u) << pages[t.number] << " is a stub";
    EXPECT_NE(text.find(t.mustSay), std::string::npos) << pages[t.number];
    EXPECT_NE(hhp.find(pages[t.number]), std::string::npos) << pages[t.number] << " is not among the book's files";
  }
}

TEST(FirstRunHelp, MailClientPage) {
  std::string text = PageText("mailclient.html");
  for (const char* must : {"127.0.0.1", "user@server", "TLS", "unencrypted", "port", "Thunderbird"})
    EXPECT_NE(text.find(must), std::string::npos) << must;
  EXPECT_NE(hmtest::ReadFile(HelpFile("firstrun.hhp")).find("mailclient.html"), std::string::npos);
}
