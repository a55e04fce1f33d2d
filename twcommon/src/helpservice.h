// The help layer that every windowed program shares: help requests by
// topic number and command, the pop-up texts of controls (topic = control
// id + 0x2000), the "Help Data" diagnostic box, and how the dialog bases
// route a help request in their two behaviours. No window code here: the
// windows hand their requests in, a HelpViewer shows them.
#pragma once

#include <map>
#include <string>

#include "twexport.h"

namespace tw {

// The help commands, numbered as the programs' help books know them.
enum class HelpCommand { Context = 1, Quit = 2, ContextPopup = 8, Finder = 11 };

// Pop-up topics are the control's id plus this.
constexpr int kPopupTopicBase = 0x2000;

// What shows help: the HTML help book in the programs, a recording fake
// in tests.
class TW_EXPORT HelpViewer {
 public:
  virtual ~HelpViewer();
  // The page of a topic; false when the book has no such topic.
  virtual bool ShowTopic(int topic) = 0;
  // A short text beside the pointer.
  virtual void ShowPopup(const std::string& text) = 0;
  virtual void ShowContents() = 0;
  // Closes the help window, if one is open.
  virtual void Quit() = 0;
  // The "Help Data" box ("Command: %d\nData: %d") that "ShowHelpId" asks for.
  virtual void ShowHelpData(int command, int data) = 0;
};

// The topic -> text table of pop-up help. Its file holds one topic a line:
// the number, a tab, the text ("\n" in the text stands for a line break);
// blank lines and lines starting with "#" are skipped.
class TW_EXPORT PopupTopics {
 public:
  bool Load(const std::string& path);
  void Add(int topic, const std::string& text) { m_texts[topic] = text; }
  const std::string* Find(int topic) const;
  size_t size() const { return m_texts.size(); }

 private:
  std::map<int, std::string> m_texts;
};

// The program's help entry: every help request of the program passes here.
class TW_EXPORT AppHelp {
 public:
  AppHelp(HelpViewer& viewer, const PopupTopics& popups) : m_viewer(viewer), m_popups(popups) {}
  void SetShowHelpId(bool on) { m_showHelpId = on; }
  bool showHelpId() const { return m_showHelpId; }

  // With "ShowHelpId" set the "Help Data" box comes first, then the help
  // itself. A pop-up topic without a text shows a line that says so.
  void WinHelp(int data, HelpCommand command);
  void ContextHelp(int topic) { WinHelp(topic, HelpCommand::Context); }
  void Contents() { WinHelp(0, HelpCommand::Finder); }
  void Quit() { WinHelp(0, HelpCommand::Quit); }

  // The program's help, one per process (null until the program sets it).
  static void SetCurrent(AppHelp* help);
  static AppHelp* Current();

 private:
  HelpViewer& m_viewer;
  const PopupTopics& m_popups;
  bool m_showHelpId = false;
};

// The two behaviours of the dialog bases; a program uses one for all of
// them. Pop-up: a request aimed at a control shows that control's pop-up
// topic. Forwarding: pages and sheets hand every request to their
// OnContextHelp, plain dialogs ignore it.
enum class HelpBehaviour { Popup, Forwarding };
TW_EXPORT void SetHelpBehaviour(HelpBehaviour behaviour);
TW_EXPORT HelpBehaviour GetHelpBehaviour();

// A help request (F1, a help event): aimed at a control, or not (a menu
// item, the window itself).
struct HelpRequest {
  enum class Target { Control, Other };
  Target target = Target::Other;
  int controlId = 0;
};

// What a dialog or a property page does with a request.
struct HelpAction {
  enum class Kind { Nothing, Popup, ContextHelp };
  Kind kind = Kind::Nothing;
  int topic = 0;  // the pop-up topic
};
TW_EXPORT HelpAction RouteDialogHelp(HelpBehaviour behaviour, const HelpRequest& request);
TW_EXPORT HelpAction RoutePageHelp(HelpBehaviour behaviour, const HelpRequest& request);

// What a property sheet does with a request: hand it to the active page,
// or call its own OnContextHelp.
enum class SheetHelpAction { ToActivePage, ContextHelp };
TW_EXPORT SheetHelpAction RouteSheetHelp(HelpBehaviour behaviour, const HelpRequest& request);

}  // namespace tw
