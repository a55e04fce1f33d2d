// The wizard's seven pages: which page Next and Back lead to, with and
// without a free edition and with an empty rules list, each page's help
// topic, and the topic the help window moves to when the user leaves a
// page.
#pragma once

enum class WizardPage { None, Welcome, ListenPort, SeparatorChar, UserRules, Lists, Apply, EmailClient };

// What the way through depends on.
struct NavigationFacts {
  bool freeEdition = false;  // a free edition is installed
  bool rulesListed = false;  // the user rules page lists at least one rule
};

WizardPage NextPage(WizardPage page, const NavigationFacts& facts);
WizardPage PrevPage(WizardPage page, const NavigationFacts& facts);

// The page's help topic (1000-1006); 0 for None.
int HelpTopic(WizardPage page);
// The topic shown once the wizard is completed; the second when the free
// edition's port could not be moved.
inline constexpr int kCompletedHelpTopic = 1007;
inline constexpr int kCompletedFreeKeptHelpTopic = 1008;
// The topic the help window shows as the wizard opens.
inline constexpr int kFirstHelpTopic = 1000;

enum class Direction { Forward, Back };
// The topic of the page a move off `page` leads to; 0 when there is none
// (the help window stays as it is).
int TopicForMove(WizardPage page, Direction direction, const NavigationFacts& facts);
