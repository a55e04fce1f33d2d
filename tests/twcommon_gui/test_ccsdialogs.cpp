// The dialog bases on a real display (Xvfb): a help request from a control
// or from the window itself, in the pop-up and the forwarding behaviour,
// for a plain dialog and for a sheet with a page, reaches the program's
// help (a recording viewer) as the behaviour says.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/init.h>

#include "ccsdialogs.h"
#include "helpservice.h"
#include "platform/fsops.h"
#include "platform/process.h"
#include "testsupport.h"
#include "wxdisplay.h"

namespace fs = std::filesystem;

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\n"
         "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libX11\nleak:libatk\nleak:libdbus\n"
         "leak:libgdk_pixbuf\nleak:libharfbuzz\nleak:libepoxy\n";
}

class DialogTestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};
wxIMPLEMENT_APP_NO_MAIN(DialogTestApp);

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
  void ShowHelpData(int, int) override { calls.push_back("box"); }
  std::vector<std::string> calls;
};

class CountingDialog : public CCSDialog {
 public:
  using CCSDialog::CCSDialog;
  void OnContextHelp() override { ++contextHelp; }
  int contextHelp = 0;
};

class CountingPage : public CCSPropertyPage {
 public:
  using CCSPropertyPage::CCSPropertyPage;
  void OnContextHelp() override { ++contextHelp; }
  int contextHelp = 0;
};

class CountingSheet : public CCSPropertySheet {
 public:
  using CCSPropertySheet::CCSPropertySheet;
  void OnContextHelp() override { ++contextHelp; }
  int contextHelp = 0;
};

// A help event from a window, as F1 or a help button makes it.
void AskHelp(wxWindow* from) {
  wxHelpEvent e(wxEVT_HELP, from->GetId());
  e.SetEventObject(from);
  from->GetEventHandler()->ProcessEvent(e);
}

class DialogBases : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_display = std::make_unique<hmtest::WxDisplay>("twcommon_gui_test_ccsdialogs"); }
  static void TearDownTestSuite() { s_display.reset(); }
  void SetUp() override {
    HM_REQUIRE(s_display && s_display->ready(), "Xvfb and a wx display");
    popups.Add(1001 + tw::kPopupTopicBase, "Button help");
    popups.Add(1002 + tw::kPopupTopicBase, "Page control help");
    tw::AppHelp::SetCurrent(&help);
  }
  void TearDown() override {
    tw::AppHelp::SetCurrent(nullptr);
    tw::SetHelpBehaviour(tw::HelpBehaviour::Forwarding);
  }

  RecordingViewer viewer;
  tw::PopupTopics popups;
  tw::AppHelp help{viewer, popups};
  static inline std::unique_ptr<hmtest::WxDisplay> s_display;
};

TEST_F(DialogBases, PopupBehaviour) {
  tw::SetHelpBehaviour(tw::HelpBehaviour::Popup);
  {
    CountingDialog dlg(nullptr, wxID_ANY, "dialog");
    auto* button = new wxButton(&dlg, 1001, "button");  // the dialog owns it
    AskHelp(button);
    EXPECT_EQ(viewer.calls, std::vector<std::string>{"popup Button help"});
    AskHelp(&dlg);  // not aimed at a control
    EXPECT_EQ(dlg.contextHelp, 1);
  }
  viewer.calls.clear();
  {
    CountingSheet sheet(nullptr, "sheet");
    auto* page = new CountingPage(sheet);  // the sheet's book owns it
    sheet.AddPage(page, "page");
    auto* control = new wxButton(page, 1002, "control");
    AskHelp(control);  // the sheet hands it to the active page: its pop-up
    EXPECT_EQ(viewer.calls, std::vector<std::string>{"popup Page control help"});
    EXPECT_EQ(sheet.contextHelp, 0);
    AskHelp(&sheet);
    EXPECT_EQ(sheet.contextHelp, 1);
  }
}

TEST_F(DialogBases, ForwardingBehaviour) {
  tw::SetHelpBehaviour(tw::HelpBehaviour::Forwarding);
  {
    CountingDialog dlg(nullptr, wxID_ANY, "dialog");
    auto* button = new wxButton(&dlg, 1001, "button");
    AskHelp(button);
    AskHelp(&dlg);
    EXPECT_TRUE(viewer.calls.empty());  // a plain dialog shows nothing
    EXPECT_EQ(dlg.contextHelp, 0);
  }
  {
    CountingSheet sheet(nullptr, "sheet");
    auto* page = new CountingPage(sheet);
    sheet.AddPage(page, "page");
    auto* control = new wxButton(page, 1002, "control");
    AskHelp(control);  // whatever has the focus: the sheet's OnContextHelp
    AskHelp(&sheet);
    EXPECT_EQ(sheet.contextHelp, 2);
    EXPECT_TRUE(viewer.calls.empty());
  }
}

}  // namespace
