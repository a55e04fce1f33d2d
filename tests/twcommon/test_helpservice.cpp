// The shared help layer without a display: the pop-up topic table, the
// help entry with and without the "Help Data" box, and the routing of a
// help request by the dialog bases in both behaviours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpservice.h"
#include "testsupport.h"

namespace {

class RecordingViewer : public tw::HelpViewer {
 public:
  bool ShowTopic(int topic) override {
    calls.push_back("topic " + std::to_string(topic));
    return true;
  }
  void ShowPopup(const std::string& text) override { calls.push_back("popup " + text); }
  void ShowContents() override { calls.push_back("contents"); }
  void Quit() override { calls.push_back("quit"); }
  void ShowHelpData(int command, int data) override {
    calls.push_back("box Command: " + std::to_string(command) + "\nData: " + std::to_string(data));
  }
  std::vector<std::string> calls;
};

TEST(HelpService, PopupTableFile) {
  hmtest::TempDir dir;
  hmtest::WriteFile(dir / "popups.txt",
                    "# comment\r\n\r\n9193\tThe port.\\nSecond line.\r\n9194\tOther\n"
                    "bad line\n12x\tnot a number\n");
  tw::PopupTopics t;
  ASSERT_TRUE(t.Load(dir / "popups.txt"));
  EXPECT_EQ(t.size(), 2u);
  ASSERT_NE(t.Find(9193), nullptr);
  EXPECT_EQ(*t.Find(9193), "The port.\nSecond line.");
  EXPECT_EQ(*t.Find(9194), "Other");
  EXPECT_EQ(t.Find(9195), nullptr);
  EXPECT_FALSE(t.Load(dir / "missing.txt"));
}

TEST(HelpService, CommandsReachTheViewer) {
  RecordingViewer v;
  tw::PopupTopics popups;
  popups.Add(9193, "Port help");
  tw::AppHelp help(v, popups);
  help.ContextHelp(113);
  help.WinHelp(9193, tw::HelpCommand::ContextPopup);
  help.WinHelp(9999, tw::HelpCommand::ContextPopup);
  help.Contents();
  help.Quit();
  EXPECT_EQ(v.calls, (std::vector<std::string>{"topic 113", "popup Port help",
                                               "popup No help topic is associated with this item.", "contents",
                                               "quit"}));
}

TEST(HelpService, ShowHelpIdBoxComesFirst) {
  RecordingViewer v;
  tw::PopupTopics popups;
  tw::AppHelp help(v, popups);
  help.SetShowHelpId(true);
  help.ContextHelp(200);
  help.Contents();
  EXPECT_EQ(v.calls, (std::vector<std::string>{"box Command: 1\nData: 200", "topic 200",
                                               "box Command: 11\nData: 0", "contents"}));
}

TEST(HelpService, Routing) {
  using tw::HelpAction;
  using tw::HelpBehaviour;
  using tw::HelpRequest;
  const HelpRequest control{HelpRequest::Target::Control, 1001};
  const HelpRequest other{HelpRequest::Target::Other, 0};
  struct Case {
    HelpBehaviour behaviour;
    HelpRequest request;
    HelpAction::Kind dialog;
    HelpAction::Kind page;
    int topic;
    tw::SheetHelpAction sheet;
  } cases[] = {
      // F1 on control 1001 asks for pop-up topic 9193; a sheet hands it to
      // its active page; help on a menu item goes to OnContextHelp.
      {HelpBehaviour::Popup, control, HelpAction::Kind::Popup, HelpAction::Kind::Popup, 9193,
       tw::SheetHelpAction::ToActivePage},
      {HelpBehaviour::Popup, other, HelpAction::Kind::ContextHelp, HelpAction::Kind::ContextHelp, 0,
       tw::SheetHelpAction::ContextHelp},
      // Forwarding: a plain dialog shows nothing; pages and sheets call
      // OnContextHelp whatever has the focus.
      {HelpBehaviour::Forwarding, control, HelpAction::Kind::Nothing, HelpAction::Kind::ContextHelp, 0,
       tw::SheetHelpAction::ContextHelp},
      {HelpBehaviour::Forwarding, other, HelpAction::Kind::Nothing, HelpAction::Kind::ContextHelp, 0,
       tw::SheetHelpAction::ContextHelp},
  };
  for (const auto& c : cases) {
    HelpAction d = tw::RouteDialogHelp(c.behaviour, c.request);
    HelpAction p = tw::RoutePageHelp(c.behaviour, c.request);
    EXPECT_EQ(d.kind, c.dialog);
    EXPECT_EQ(p.kind, c.page);
    if (c.page == HelpAction::Kind::Popup) {
      EXPECT_EQ(p.topic, c.topic);
      EXPECT_EQ(d.topic, c.topic);
    }
    EXPECT_EQ(tw::RouteSheetHelp(c.behaviour, c.request), c.sheet);
  }
}

}  // namespace
