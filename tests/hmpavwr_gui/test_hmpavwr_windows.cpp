// The archive viewer's windows for real on Xvfb, made in this process on a
// fixture data root: the tree and the list show the registered areas and
// their messages, Copy then Paste onto the pending queue makes the message
// file, a drop moves it, a file added on disk shows within a second with
// the selection kept, and a message window has its title and text.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "addtolistdialog.h"
#include "areapictures.h"
#include "appvalues.h"
#include "archiveviewersettings.h"
#include "archivelocation.h"
#include "areasview.h"
#include "mainframe.h"
#include "messageview.h"
#include "messagetext.h"
#include "messagewnd.h"
#include "platform/process.h"
#include "registry.h"
#include "rulesfolder.h"
#include "screenshot.h"
#include "settings_roots.h"
#include "smalldisk.h"
#include "storedmessages.h"
#include "testsupport.h"
#include "viewerids.h"
#include "wxdisplay.h"
#include "x11session.h"

using namespace avwr;

namespace fs = std::filesystem;
using avwrtest::Stored;

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\n"
         "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libX11\nleak:libatk\nleak:libdbus\n"
         "leak:libgdk_pixbuf\nleak:libharfbuzz\nleak:libepoxy\n";
}

class ViewerTestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};
wxIMPLEMENT_APP_NO_MAIN(ViewerTestApp);

namespace {

// Runs the event loop for ms, or until done holds.
bool Pump(int ms, const std::function<bool()>& done = [] { return false; }) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    wxYield();
    if (done()) return true;
    tw::SleepMs(10);
  }
  wxYield();
  return done();
}

// A drag made as a user makes it, with xdotool (a real press, pointer
// moves and release, keys held as asked): each step's input is sent, again
// on every tick while it asks to be repeated, until the window shows what
// the step waits for. The steps run from a timer, which also fires inside
// the drag's own event loop, where the test's code is held until the drop.
class RealDrag {
 public:
  struct Step {
    std::function<std::vector<std::string>()> input;  // xdotool's arguments
    std::function<bool()> until;
    bool repeat = false;  // send the input on every tick until then
  };

  explicit RealDrag(std::vector<Step> steps, std::function<void()> watch)
      : m_steps(std::move(steps)), m_watch(std::move(watch)) {
    m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); });
    m_timer.Start(kTickMs);
  }
  // Whatever happened, no button or key is left held for the next test.
  ~RealDrag() {
    m_timer.Stop();
    Xdotool({"keyup", "ctrl", "mouseup", "1"});
  }
  bool done() const { return m_next == m_steps.size(); }
  size_t step() const { return m_next; }

 private:
  static constexpr int kTickMs = 25;
  static void Xdotool(std::vector<std::string> args) {
    if (args.empty()) return;
    const char* tool = hmtest::X11Session::kXdotool;
    args.insert(args.begin(), tool);
    tw::ChildProcess p;
    if (p.Start(tool, args)) p.Wait(10000);
  }
  void Tick() {
    if (m_watch) m_watch();
    if (done()) return;
    Step& s = m_steps[m_next];
    if (!m_sent || s.repeat) {
      Xdotool(s.input());
      m_sent = true;
    }
    if (s.until()) {
      ++m_next;
      m_sent = false;
    }
  }

  std::vector<Step> m_steps;
  std::function<void()> m_watch;
  size_t m_next = 0;
  bool m_sent = false;
  wxTimer m_timer;
};

// What a drag of the day's first message onto the pending queue left.
struct DragSeen {
  bool listChanged = false;       // the list showed anything else during the drag
  bool selectionChanged = false;  // the tree's selection moved during the drag
  TransferMode modeOverTarget = TransferMode::Move;
};

class ViewerWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_roots = std::make_unique<SettingsRoots>();
    s_display = std::make_unique<hmtest::WxDisplay>("hmpavwr_gui_test_hmpavwr_windows");
  }
  static void TearDownTestSuite() {
    s_display.reset();
    s_roots.reset();
  }
  void SetUp() override {
    HM_REQUIRE(s_display && s_display->ready(), "Xvfb and a wx display");
    ASSERT_TRUE(ChooseDataRoot(false));
    fs::remove_all(DataRoot);
    fs::create_directories(DataRoot + "/pending");
    for (int band = 1; band <= 5; ++band) {
      const std::string folder = DataRoot + "/archive/rating" + std::to_string(band);
      fs::create_directories(folder);
      ASSERT_TRUE(RegisterArchiveLocation(regUser, ("/Locations/Hollowmere Pro/Rating Band " + std::to_string(band)).c_str(),
                                          ("Rating Band " + std::to_string(band)).c_str(), folder.c_str(), 11 - band));
    }
    ASSERT_TRUE(hmtest::StoreUserSetting("twmsgvwr", "/Locations/Hollowmere Pro", "DisplayName", "Hollowmere Pro"));
    dayFile = DataRoot + "/archive/rating4/jq030101.txt";
    hmtest::WriteFile(dayFile, m[0] + m[1] + m[2]);
    frame = new CMainFrame(regUser, DataRoot);
    frame->Show();
    Pump(300);
  }
  void TearDown() override {
    for (wxWindow* w : wxTopLevelWindows) w->Destroy();
    Pump(200);
  }
  wxTreeItemId Item(const std::string& label) {
    wxTreeItemId item = frame->tree().FindLabel(label);
    EXPECT_TRUE(item.IsOk()) << label;
    return item;
  }
  void Choose(const std::string& label) {
    frame->tree().SelectItem(Item(label));
    Pump(100);
  }
  void Command(int id) {
    wxCommandEvent e(wxEVT_MENU, id);
    frame->GetEventHandler()->ProcessEvent(e);
    Pump(100);
  }
  std::vector<std::string> PendingFiles() {
    std::vector<std::string> out;
    for (const std::string& n : hmtest::ListDir(DataRoot + "/pending"))
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".msg") == 0) out.push_back(n);
    return out;
  }
  std::vector<std::string> Column(int column) {
    std::vector<std::string> out;
    for (long r = 0; r < frame->list().GetItemCount(); ++r)
      out.push_back(frame->list().GetItemText(r, column).utf8_string());
    return out;
  }
  // A tree node's row on the screen (its picture and its text).
  hmtest::Rect RowOnScreen(const wxTreeItemId& item) {
    wxRect r;
    EXPECT_TRUE(frame->tree().GetBoundingRect(item, r, false));
    const wxPoint at = frame->tree().ClientToScreen(r.GetTopLeft());
    return {at.x, at.y, at.x + r.width, at.y + r.height};
  }
  // The whole screen as the X server has it now (xwd, like a user's
  // screenshot).
  bool Shot(hmtest::Screenshot& shot) {
    const std::string file = m_shots / "shot.xwd";
    tw::ChildProcess xwd;
    const char* tool = hmtest::X11Session::kXwd;
    if (!xwd.Start(tool, {tool, "-root", "-silent", "-out", file}) || xwd.Wait(10000) != 0) return false;
    return shot.Load(hmtest::ReadFile(file));
  }
  // Screenshots, the window's events handled between them, until ready
  // holds of one (or ms have passed); false when none could be taken.
  bool ShotWhen(hmtest::Screenshot& shot, const std::function<bool(const hmtest::Screenshot&)>& ready,
                int ms = 8000) {
    bool taken = false;
    Pump(ms, [&] { return (taken = Shot(shot)) && ready(shot); });
    return taken;
  }

  // Drags the day's first message onto the pending queue with a real
  // press, moves and release (Ctrl held on the way when copy is set).
  DragSeen DragFirstMessageToPending(bool copy) {
    DragSeen seen;
    frame->Raise();
    Choose("1 January 2003");
    CMessageView& list = frame->list();
    CAreasView& tree = frame->tree();
    EXPECT_EQ(list.GetItemCount(), 3);
    list.SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    const wxTreeItemId day = tree.GetSelection();
    const wxTreeItemId pending = Item("Hollowmere Pro Pending Queue");
    wxRect row, target;
    EXPECT_TRUE(Pump(3000, [&] { return list.GetItemRect(0, row) && row.height > 0 && list.IsShownOnScreen(); }));
    EXPECT_TRUE(tree.GetBoundingRect(pending, target, true));
    const wxPoint from = list.ClientToScreen(wxPoint(row.x + 60, row.y + row.height / 2));
    const wxPoint to = tree.ClientToScreen(wxPoint(target.x + target.width / 2, target.y + target.height / 2));
    auto at = [](wxPoint p) { return std::vector<std::string>{"mousemove", std::to_string(p.x), std::to_string(p.y)}; };
    constexpr int kMovesAcross = 20;
    int rowMoves = 0, moves = 0;
    bool dragging = false;
    // Set when the list starts the drag (this handler, bound last, runs
    // before the list's own, which holds the drag's loop).
    list.Bind(wxEVT_LIST_BEGIN_DRAG, [&](wxListEvent& e) {
      dragging = true;
      e.Skip();
    });
    using Input = std::vector<std::string>;
    std::vector<RealDrag::Step> steps = {
        // Press on the message.
        {[&] {
           Input a = at(from);
           a.insert(a.end(), {"mousedown", "1"});
           return a;
         },
         [] { return true; }},
        // A few pixels along its row until the list starts the drag.
        {[&] { return at(wxPoint(from.x - 2 - 2 * (++rowMoves % 3), from.y)); }, [&] { return dragging; }, true},
        // Then toward the pending queue a little on each tick, until the
        // tree marks it as the drop's target.
        {[&] {
           const int k = std::min(++moves, kMovesAcross);
           return at(wxPoint(from.x + (to.x - from.x) * k / kMovesAcross,
                             from.y + (to.y - from.y) * k / kMovesAcross + (moves % 2)));
         },
         [&] { return tree.dragTarget() == pending; }, true},
    };
    if (copy) {
      // Ctrl pressed while dragging, as a user does: the drop would copy.
      steps.push_back({[] { return Input{"keydown", "ctrl"}; }, [] { return true; }});
      steps.push_back({[&] { return at(wxPoint(to.x + (++moves % 2), to.y)); },
                       [&] { return tree.dragTarget() == pending && tree.dragMode() == TransferMode::Copy; }, true});
    }
    bool released = false;
    steps.push_back({[&] {
                       released = true;
                       return Input{"mouseup", "1"};
                     },
                     [&] {
                       seen.modeOverTarget = tree.dragMode();
                       return true;
                     }});
    // The drop: nothing more to do than wait for it.
    steps.push_back({[] { return Input{}; }, [&] { return PendingFiles().size() == 1; }});
    if (copy) steps.push_back({[] { return Input{"keyup", "ctrl"}; }, [] { return true; }});
    RealDrag drag(std::move(steps), [&] {
      if (!dragging || released) return;
      if (list.GetItemCount() != 3) seen.listChanged = true;
      if (tree.GetSelection() != day) seen.selectionChanged = true;
    });
    // Long: on a busy machine the list may take many moves to start the
    // drag; the wait ends as soon as the drop is done.
    EXPECT_TRUE(Pump(90000, [&] { return drag.done(); })) << "stopped at step " << drag.step();
    EXPECT_TRUE(dragging) << "no drag reached the tree";
    // The work done, the panes answer again.
    EXPECT_TRUE(Pump(10000, [&] { return tree.IsEnabled() && list.IsEnabled(); }));
    EXPECT_EQ(tree.GetSelection(), day);
    return seen;
  }

  static inline std::unique_ptr<SettingsRoots> s_roots;
  static inline std::unique_ptr<hmtest::WxDisplay> s_display;
  CMainFrame* frame = nullptr;
  std::string dayFile;
  hmtest::TempDir m_shots;
  const std::vector<std::string> m = {
      Stored("one@x", "first", "1", "Wed, 01 Jan 2003 10:00:00 +0000"),
      Stored("two@x", "second", "2", "Wed, 01 Jan 2003 11:00:00 +0000"),
      Stored("three@x", "third", "3", "Wed, 01 Jan 2003 12:00:00 +0000"),
  };
};

}  // namespace

TEST_F(ViewerWindows, TheTreeAndTheListOfADay) {
  EXPECT_EQ(frame->GetTitle(), "Hollowmere Pro - Hollowmere Pro Archive Viewer");
  CAreasView& tree = frame->tree();
  EXPECT_EQ(tree.GetItemText(tree.GetRootItem()), "File Source");
  EXPECT_TRUE(tree.IsExpanded(tree.GetRootItem()));
  for (const char* label : {"Hollowmere Pro Pending Queue", "Hollowmere Pro", "Rating Band 1", "Rating Band 5"})
    Item(label);
  std::setlocale(LC_TIME, "C");
  Choose("1 January 2003");
  EXPECT_EQ(Column(0), (std::vector<std::string>{"one@x", "two@x", "three@x"}));
  EXPECT_EQ(Column(2), (std::vector<std::string>{"first", "second", "third"}));
  // A click on Date, the column sorted by: newest first; again: oldest.
  wxListEvent click(wxEVT_LIST_COL_CLICK, frame->list().GetId());
  click.m_col = 3;
  frame->list().GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"three@x", "two@x", "one@x"}));
  frame->list().GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"one@x", "two@x", "three@x"}));
  // The band lists its days' messages together.
  Choose("Rating Band 4");
  EXPECT_EQ(frame->list().GetItemCount(), 3);
}

TEST_F(ViewerWindows, CopyThenPasteOntoThePendingQueueMakesTheMessageFile) {
  Choose("1 January 2003");
  frame->list().SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  Command(kIdCopy);
  Choose("Hollowmere Pro Pending Queue");
  EXPECT_EQ(frame->list().GetItemCount(), 0);
  EXPECT_TRUE(frame->tree().CanPaste());
  Command(kIdPaste);
  // The copy runs beside the window.
  ASSERT_TRUE(Pump(5000, [&] { return !frame->list().busy(); }));
  std::vector<std::string> files = PendingFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(hmtest::ReadFile(DataRoot + "/pending/" + files[0]), m[1]);
  EXPECT_EQ(hmtest::ReadFile(dayFile), m[0] + m[1] + m[2]);  // a paste copies
  ASSERT_TRUE(Pump(1000, [&] { return frame->list().GetItemCount() == 1; }));
}

TEST_F(ViewerWindows, ADropMovesTheMessage) {
  Choose("1 January 2003");
  frame->list().SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  const std::string block = frame->list().MakeTransferBlock();
  ASSERT_FALSE(block.empty());
  const wxTreeItemId pending = Item("Hollowmere Pro Pending Queue");
  EXPECT_TRUE(frame->tree().Accepts(pending));
  EXPECT_FALSE(frame->tree().Accepts(Item("File Source")));
  EXPECT_FALSE(frame->tree().Accepts(Item("1 January 2003")));  // its own source
  EXPECT_TRUE(frame->tree().DropOn(pending, block, TransferMode::Move));
  ASSERT_TRUE(Pump(5000, [&] { return !frame->list().busy(); }));
  ASSERT_EQ(PendingFiles().size(), 1u);
  EXPECT_EQ(hmtest::ReadFile(DataRoot + "/pending/" + PendingFiles()[0]), m[0]);
  EXPECT_EQ(hmtest::ReadFile(dayFile), m[1] + m[2]);
  // Another program's data under the same format name is refused.
  std::string foreign = block;
  foreign[0] ^= 0x5A;
  EXPECT_FALSE(frame->tree().DropOn(pending, foreign, TransferMode::Move));
  EXPECT_EQ(PendingFiles().size(), 1u);
}

TEST_F(ViewerWindows, AFileAddedShowsWithinASecondWithTheSelectionKept) {
  hmtest::WriteFile(DataRoot + "/pending/msg00010.msg", Stored("b@x", "pending b"));
  Choose("Hollowmere Pro Pending Queue");
  ASSERT_EQ(frame->list().GetItemCount(), 1);
  frame->list().SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  // A message dated earlier sorts before the selected one.
  hmtest::WriteFile(DataRoot + "/pending/msg00011.msg.part",
                    Stored("a@x", "pending a", "x", "Tue, 31 Dec 2002 10:00:00 +0000"));
  fs::rename(DataRoot + "/pending/msg00011.msg.part", DataRoot + "/pending/msg00011.msg");
  const auto added = std::chrono::steady_clock::now();
  ASSERT_TRUE(Pump(3000, [&] { return frame->list().GetItemCount() == 2; }));
  EXPECT_LT(std::chrono::steady_clock::now() - added, std::chrono::seconds(1));
  EXPECT_EQ(Column(0), (std::vector<std::string>{"a@x", "b@x"}));
  EXPECT_EQ(frame->list().GetItemState(1, wxLIST_STATE_SELECTED), wxLIST_STATE_SELECTED);
  EXPECT_EQ(frame->list().GetItemState(0, wxLIST_STATE_SELECTED), 0);
}

TEST_F(ViewerWindows, AMessageWindowHasItsTitleAndText) {
  Choose("1 January 2003");
  frame->list().SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  Command(kIdOpen);
  CMessageWnd* wnd = nullptr;
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* mw = dynamic_cast<CMessageWnd*>(w)) wnd = mw;
  ASSERT_TRUE(wnd);
  EXPECT_EQ(wnd->GetTitle(), "three@x third");
  const std::string text = wnd->text()->GetValue().utf8_string();
  EXPECT_NE(text.find("Subject: third"), std::string::npos);
  // It ends with the "." line (the control may show line ends as LF).
  const bool endsWithDotLine = (text.size() >= 3 && text.compare(text.size() - 3, 3, "\n.\n") == 0) ||
                               (text.size() >= 4 && text.compare(text.size() - 4, 4, "\n.\r\n") == 0);
  EXPECT_TRUE(endsWithDotLine) << text;
  // The font choice is kept.
  wnd->SetFontChoice(1);
  wnd->Destroy();
  Pump(200);
  int font = -1;
  ASSERT_TRUE(hmtest::ReadUserSetting("twmsgvwr", "/", "MessageViewFont", font));
  EXPECT_EQ(font, 1);
}

TEST_F(ViewerWindows, PlaceWidthsAndSortOrderAreKept) {
  frame->SetSize(wxRect(60, 70, 640, 480));
  Pump(200);
  wxListEvent click(wxEVT_LIST_COL_CLICK, frame->list().GetId());
  click.m_col = 1;
  frame->list().GetEventHandler()->ProcessEvent(click);
  frame->list().SetColumnWidth(2, 222);
  frame->Close(true);
  Pump(300);
  ArchiveViewerSettings kept;
  ASSERT_TRUE(kept.Load(regUser));
  EXPECT_EQ(kept.windowW, 640);
  EXPECT_EQ(kept.windowH, 480);
  EXPECT_EQ(kept.subjectWidth, 222);
  EXPECT_EQ(kept.sortOrder, 1);
  EXPECT_GT(kept.areaViewWidth, 0u);
}

TEST_F(ViewerWindows, TheAddToListsDialogEnablesOkAndAppendsTheLine) {
  const std::string rules = RulesFolder();
  fs::create_directories(rules);
  hmtest::WriteFile(rules + "/Blocked Senders.lst", "*@spam.example");  // no final line end
  Choose("1 January 2003");
  ListedMessage message;
  message.from = "Deals* <d@x>";
  message.subject = "hi";
  AddToListDialog dlg(frame, message);
  EXPECT_EQ(dlg.GetTitle(), "Add Info to Hollowmere Pro Lists");
  ASSERT_GE(dlg.addBox()->GetCount(), 3u);
  EXPECT_EQ(dlg.addBox()->GetString(0), "Deals\\* <d@x>");
  EXPECT_FALSE(dlg.okButton()->IsEnabled());
  const int list = dlg.listBox()->FindString("Blocked Senders");
  ASSERT_NE(list, wxNOT_FOUND);
  dlg.listBox()->SetSelection(list);
  wxCommandEvent chosen(wxEVT_CHOICE, dlg.listBox()->GetId());
  chosen.SetEventObject(dlg.listBox());
  dlg.listBox()->GetEventHandler()->ProcessEvent(chosen);
  EXPECT_FALSE(dlg.okButton()->IsEnabled());  // a list, no text yet
  dlg.addBox()->SetValue("  d@x  ");          // an edit
  Pump(50);
  EXPECT_TRUE(dlg.okButton()->IsEnabled());
  dlg.addBox()->SetValue("   ");
  Pump(50);
  EXPECT_FALSE(dlg.okButton()->IsEnabled());
  dlg.addBox()->SetValue("d@x");
  Pump(50);
  ASSERT_TRUE(dlg.okButton()->IsEnabled());
  dlg.Accept();
  EXPECT_EQ(hmtest::ReadFile(rules + "/Blocked Senders.lst"), "*@spam.example\nd@x\n");
}

TEST_F(ViewerWindows, EachBandsFolderHasItsRatingGraphColour) {
  HM_REQUIRE(fs::exists(hmtest::X11Session::kXwd), "xwd (x11-apps)");
  frame->tree().Expand(Item("Hollowmere Pro"));
  auto rgb = [](int band) {
    const BandColour c = BandColourFor(band, BandShade::Enabled);
    return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
  };
  std::vector<hmtest::Rect> rows;
  for (int band = 1; band <= 5; ++band) rows.push_back(RowOnScreen(Item("Rating Band " + std::to_string(band))));
  hmtest::Screenshot shot;
  ASSERT_TRUE(ShotWhen(shot, [&](const hmtest::Screenshot& sh) { return sh.CountNear(rgb(5), 8, rows[4]) > 20; }));
  // Band 1 (good mail) green ... band 5 (spam) red, as on the Rating page;
  // each row shows its own band's colour and no other band's.
  for (int band = 1; band <= 5; ++band) {
    for (int other = 1; other <= 5; ++other) {
      const int n = shot.CountNear(rgb(other), 8, rows[static_cast<size_t>(band - 1)]);
      if (other == band)
        EXPECT_GT(n, 20) << "band " << band;
      else
        EXPECT_EQ(n, 0) << "band " << band << " shows band " << other << "'s colour";
    }
  }
}

TEST_F(ViewerWindows, EveryMessageRowShowsTheMessagePicture) {
  Choose("1 January 2003");
  ASSERT_EQ(frame->list().GetItemCount(), 3);
  for (long r = 0; r < 3; ++r) {
    wxListItem item;
    item.SetId(r);
    item.SetMask(wxLIST_MASK_IMAGE);
    ASSERT_TRUE(frame->list().GetItem(item));
    EXPECT_EQ(item.GetImage(), kMessageImage) << r;
  }
}

// A paste onto a pending queue whose disk is full: the box tells how many
// were copied, how many not, and why, while the window keeps answering.
TEST_F(ViewerWindows, APasteOntoAFullDiskSaysHowManyFailedAndWhy) {
  HM_REQUIRE(avwrtest::SmallDisk::CanMount(), "root, to mount a small tmpfs");
  std::string day;
  for (int i = 0; i < 30; ++i) day += Stored("s@x", "n" + std::to_string(i), std::string(3000, 'b'));
  hmtest::WriteFile(dayFile, day);
  avwrtest::SmallDisk disk(DataRoot + "/pending", 32 * 1024);
  ASSERT_TRUE(disk.mounted());
  Choose("1 January 2003");
  ASSERT_TRUE(Pump(3000, [&] { return frame->list().GetItemCount() == 30; }));
  Command(kIdSelectAll);
  Command(kIdCopy);
  Choose("Hollowmere Pro Pending Queue");
  Command(kIdPaste);
  wxDialog* box = nullptr;
  ASSERT_TRUE(Pump(10000, [&] {
    for (wxWindow* w : wxTopLevelWindows)
      if (w->GetName() == kTransferReportName && w->IsShown()) box = dynamic_cast<wxDialog*>(w);
    return box != nullptr;
  }));
  std::string text;
  for (wxWindow* c : box->GetChildren())
    if (auto* label = dynamic_cast<wxStaticText*>(c)) text = label->GetLabel().utf8_string();
  const size_t copied = PendingFiles().size();
  EXPECT_GT(copied, 0u);
  EXPECT_LT(copied, 30u);
  EXPECT_NE(text.find(std::to_string(copied) + " of 30 messages were copied; " + std::to_string(30 - copied) +
                      " could not be: disk full."),
            std::string::npos)
      << text;
  // The list shows what the disk holds, and the window answers.
  ASSERT_TRUE(Pump(3000, [&] { return frame->list().GetItemCount() == static_cast<int>(copied); }));
  EXPECT_TRUE(frame->tree().IsEnabled());
}

// A message far longer than a window shows: the window opens at once and
// fills piece by piece while it answers, and ends with the line that says
// the rest is not shown.
TEST_F(ViewerWindows, AHugeMessageFillsItsWindowWhileItAnswers) {
  std::string body;
  while (body.size() < 20u << 20) body += std::string(70, 'x') + "\r\n";
  hmtest::WriteFile(dayFile, Stored("big@x", "huge", body));
  Choose("1 January 2003");
  ASSERT_TRUE(Pump(3000, [&] { return frame->list().GetItemCount() == 1; }));
  std::unique_ptr<ListedMessage> message = frame->list().model().MessageAt(0);
  ASSERT_TRUE(message);
  // The window is made at once; its text follows a piece at a time.
  auto* wnd = new CMessageWnd(regUser);
  ASSERT_TRUE(wnd->Create(*frame->list().currentSource(), *message));
  wnd->Show();
  EXPECT_FALSE(wnd->loaded());
  EXPECT_LE(wnd->text()->GetLastPosition(), static_cast<long>(kShownPiece));
  ASSERT_TRUE(Pump(30000, [&] { return wnd->loaded(); }));
  const std::string text = wnd->text()->GetValue().utf8_string();
  EXPECT_NE(text.find("Subject: huge"), std::string::npos);
  EXPECT_NE(text.find("the rest of this message is not shown"), std::string::npos);
  EXPECT_LT(text.size(), kMaxShownMessage + 100);
}

TEST_F(ViewerWindows, ARealDragMovesWithTheListAndSelectionLeftAlone) {
  HM_REQUIRE(fs::exists(hmtest::X11Session::kXdotool), "xdotool");
  const DragSeen seen = DragFirstMessageToPending(false);
  EXPECT_FALSE(seen.listChanged) << "the list followed the pointer";
  EXPECT_FALSE(seen.selectionChanged) << "the tree's selection followed the pointer";
  EXPECT_EQ(seen.modeOverTarget, TransferMode::Move);
  ASSERT_EQ(PendingFiles().size(), 1u);
  EXPECT_EQ(hmtest::ReadFile(DataRoot + "/pending/" + PendingFiles()[0]), m[0]);
  EXPECT_EQ(hmtest::ReadFile(dayFile), m[1] + m[2]);
  // The list shows what is left of the day, nothing else selected.
  ASSERT_TRUE(Pump(3000, [&] { return frame->list().GetItemCount() == 2; }));
  EXPECT_EQ(Column(0), (std::vector<std::string>{"two@x", "three@x"}));
  EXPECT_EQ(frame->list().GetSelectedItemCount(), 0);
}

TEST_F(ViewerWindows, ARealDragWithCtrlCopiesAndKeepsTheSelection) {
  HM_REQUIRE(fs::exists(hmtest::X11Session::kXdotool), "xdotool");
  const DragSeen seen = DragFirstMessageToPending(true);
  EXPECT_FALSE(seen.listChanged) << "the list followed the pointer";
  EXPECT_FALSE(seen.selectionChanged) << "the tree's selection followed the pointer";
  EXPECT_EQ(seen.modeOverTarget, TransferMode::Copy);
  ASSERT_EQ(PendingFiles().size(), 1u);
  EXPECT_EQ(hmtest::ReadFile(DataRoot + "/pending/" + PendingFiles()[0]), m[0]);
  EXPECT_EQ(hmtest::ReadFile(dayFile), m[0] + m[1] + m[2]);  // a copy
  EXPECT_EQ(Column(0), (std::vector<std::string>{"one@x", "two@x", "three@x"}));
  EXPECT_EQ(frame->list().GetItemState(0, wxLIST_STATE_SELECTED), wxLIST_STATE_SELECTED);
  EXPECT_EQ(frame->list().GetSelectedItemCount(), 1);
}

// The first open (no place kept): every area label, the days' included,
// and all four columns with the Date column's time show whole; on the
// screen no label's text runs into the pane's edge.
TEST_F(ViewerWindows, TheFirstOpenFitsTheLabelsAndTheColumns) {
  HM_REQUIRE(fs::exists(hmtest::X11Session::kXwd), "xwd (x11-apps)");
  frame->Destroy();
  Pump(100, [] { return false; });
  {
    CRegistry key;
    ASSERT_TRUE(key.OpenKey(regUser, kArchiveViewerKey, "/", true));
    for (const char* name : {"WindowX", "WindowY", "WindowW", "WindowH", "AreaViewWidth", "FromWidth", "ToWidth",
                             "SubjectWidth", "DateWidth"})
      key.DeleteValue(name);
    ASSERT_TRUE(key.CloseKey());
  }
  frame = new CMainFrame(regUser, DataRoot);
  frame->Show();
  CAreasView& tree = frame->tree();
  CMessageView& list = frame->list();
  tree.ExpandAll();
  Choose("1 January 2003");
  ASSERT_TRUE(Pump(3000, [&] { return list.GetItemCount() == 3 && tree.IsShownOnScreen(); }));
  const int paneWidth = tree.GetClientSize().x;
  for (const char* label : {"File Source", "Hollowmere Pro Pending Queue", "Hollowmere Pro", "Rating Band 4",
                            "1 January 2003"}) {
    wxRect r;
    ASSERT_TRUE(tree.GetBoundingRect(Item(label), r, true)) << label;
    EXPECT_LE(r.GetRight(), paneWidth) << label << " is cut";
  }
  int columns = 0;
  for (int c = 0; c < list.GetColumnCount(); ++c) columns += list.GetColumnWidth(c);
  EXPECT_LE(columns, list.GetClientSize().x) << "a column is out of sight";
  EXPECT_GT(list.GetColumnWidth(3), list.GetTextExtent(list.GetItemText(0, 3)).x) << "the date is cut";

  // On the screen: the last pixels inside the pane's right edge, along its
  // rows of labels, hold no text.
  const wxPoint origin = tree.ClientToScreen(wxPoint(0, 0));
  wxRect last;
  ASSERT_TRUE(tree.GetBoundingRect(Item("1 January 2003"), last, false));
  const hmtest::Rect edge{origin.x + paneWidth - 4, origin.y, origin.x + paneWidth, origin.y + last.GetBottom()};
  hmtest::Screenshot shot;
  ASSERT_TRUE(ShotWhen(shot, [&](const hmtest::Screenshot& sh) {
    return sh.CountNear(0xF0C850, 16, {origin.x, origin.y, origin.x + paneWidth, origin.y + last.GetBottom()}) > 20;
  }));
  EXPECT_EQ(shot.CountIf(edge, [](uint32_t rgb) { return hmtest::IsDark(rgb); }), 0);
}
