// The wizard's page table: Next and Back with and without a free edition
// and with an empty rules list, each page's help topic, and the topic the
// help window moves to; the separator page's nine characters.
#include <gtest/gtest.h>

#include "separatorchoice.h"
#include "wizardnavigation.h"

namespace {

using P = WizardPage;

std::vector<P> WalkForward(const NavigationFacts& f) {
  std::vector<P> pages;
  for (P p = P::Welcome; p != P::None; p = NextPage(p, f)) pages.push_back(p);
  return pages;
}
std::vector<P> WalkBack(P from, const NavigationFacts& f) {
  std::vector<P> pages;
  for (P p = from; p != P::None; p = PrevPage(p, f)) pages.push_back(p);
  return pages;
}

}  // namespace

TEST(WizardNavigation, WaysThroughBothDirections) {
  struct Case {
    const char* what;
    NavigationFacts facts;
    std::vector<P> forward;
    std::vector<P> backFromApply;
  } cases[] = {
      {"no free edition", {false, false},
       {P::Welcome, P::ListenPort, P::SeparatorChar, P::Apply, P::EmailClient},
       {P::Apply, P::SeparatorChar, P::ListenPort, P::Welcome}},
      {"no free edition, rules listed makes no difference", {false, true},
       {P::Welcome, P::ListenPort, P::SeparatorChar, P::Apply, P::EmailClient},
       {P::Apply, P::SeparatorChar, P::ListenPort, P::Welcome}},
      {"free edition with rules", {true, true},
       {P::Welcome, P::ListenPort, P::SeparatorChar, P::UserRules, P::Lists, P::Apply, P::EmailClient},
       {P::Apply, P::Lists, P::UserRules, P::SeparatorChar, P::ListenPort, P::Welcome}},
      {"free edition without a rule: the rules page is skipped, the lists page shown", {true, false},
       {P::Welcome, P::ListenPort, P::SeparatorChar, P::Lists, P::Apply, P::EmailClient},
       {P::Apply, P::Lists, P::SeparatorChar, P::ListenPort, P::Welcome}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WalkForward(c.facts), c.forward) << c.what;
    EXPECT_EQ(WalkBack(P::Apply, c.facts), c.backFromApply) << c.what;
    // The last page leads nowhere either way: the wizard shows Finish.
    EXPECT_EQ(NextPage(P::EmailClient, c.facts), P::None) << c.what;
    EXPECT_EQ(PrevPage(P::EmailClient, c.facts), P::None) << c.what;
    EXPECT_EQ(PrevPage(P::Welcome, c.facts), P::None) << c.what;
  }
}

TEST(WizardNavigation, HelpTopics) {
  EXPECT_EQ(HelpTopic(P::Welcome), 1000);
  EXPECT_EQ(HelpTopic(P::ListenPort), 1001);
  EXPECT_EQ(HelpTopic(P::SeparatorChar), 1002);
  EXPECT_EQ(HelpTopic(P::UserRules), 1003);
  EXPECT_EQ(HelpTopic(P::Lists), 1004);
  EXPECT_EQ(HelpTopic(P::Apply), 1005);
  EXPECT_EQ(HelpTopic(P::EmailClient), 1006);
  EXPECT_EQ(HelpTopic(P::None), 0);
  EXPECT_EQ(kCompletedHelpTopic, 1007);
}

TEST(WizardNavigation, HelpFollowsTheMove) {
  NavigationFacts none{false, false}, free{true, true};
  // Forward off the port page: the separator page's topic, shown before
  // the port check can veto the move.
  EXPECT_EQ(TopicForMove(P::ListenPort, Direction::Forward, none), 1002);
  EXPECT_EQ(TopicForMove(P::SeparatorChar, Direction::Forward, none), 1005);
  EXPECT_EQ(TopicForMove(P::SeparatorChar, Direction::Forward, free), 1003);
  EXPECT_EQ(TopicForMove(P::Apply, Direction::Back, none), 1002);
  EXPECT_EQ(TopicForMove(P::Apply, Direction::Back, free), 1004);
  EXPECT_EQ(TopicForMove(P::Apply, Direction::Forward, none), 1006);
  // No page that way: the help window stays.
  EXPECT_EQ(TopicForMove(P::EmailClient, Direction::Forward, none), 0);
  EXPECT_EQ(TopicForMove(P::Welcome, Direction::Back, none), 0);
}

TEST(SeparatorChoice, ItemsAndCodes) {
  const char expected[] = {'@', '?', '#', '&', '%', '$', '~', '/', '\\'};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(SeparatorItem(expected[i]), i);
    EXPECT_EQ(SeparatorCode(i), expected[i]);
  }
  // A character that is none of the nine leaves the choice empty, and no
  // choice stores 0.
  for (int code : {0, int('a'), int('!'), 64 + 256, -64, 200}) EXPECT_EQ(SeparatorItem(code), -1) << code;
  EXPECT_EQ(SeparatorCode(-1), 0);
  EXPECT_EQ(SeparatorCode(9), 0);
}
