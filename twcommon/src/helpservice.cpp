// The shared help layer: pop-up topic table, the program's help entry and
// the routing rules of the dialog bases.
#include "helpservice.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "linereader.h"

namespace tw {

namespace {
// The program's AppHelp, set and read only through SetCurrent and Current; it is a plain pointer
// that owns nothing, so the object must outlive the time it stays set.
AppHelp* g_current = nullptr;
// Stays Forwarding until SetHelpBehaviour is called.
HelpBehaviour g_behaviour = HelpBehaviour::Forwarding;
}  // namespace

HelpViewer::~HelpViewer() = default;

bool PopupTopics::Load(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "r"), fclose);
  if (!file) return false;
  LineReader reader(file.get());
  std::string line;
  while (reader.Next(line)) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // The trailing CR and LF were stripped first, so a line holding only a line break also counts
    // as blank here.
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    char* end = nullptr;
    long topic = strtol(line.c_str(), &end, 10);
    // The number must run right up to the tab: "12\tSave" gives topic 12, while "12a\tSave" stops
    // strtol at 'a' and the line is dropped.
    if (end != line.c_str() + tab) continue;
    std::string text;
    for (size_t i = tab + 1; i < line.size(); ++i) {
      // Only a backslash followed by 'n' is turned into a line break; any other backslash is kept
      // as it is, so "a\\nb" becomes "a", a break, "b".
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'n') {
        text += '\n';
        ++i;
      } else {
        text += line[i];
      }
    }
    // A later line for the same topic replaces the earlier text.
    m_texts[static_cast<int>(topic)] = text;
  }
  // True once the file opened, even when no line gave a topic.
  return true;
}

const std::string* PopupTopics::Find(int topic) const {
  auto it = m_texts.find(topic);
  // The pointer refers into the map and stays valid until that topic is added again.
  return it == m_texts.end() ? nullptr : &it->second;
}

void AppHelp::WinHelp(int data, HelpCommand command) {
  // The box gets the command's number, for example 8 for ContextPopup, and comes before the help
  // itself.
  if (m_showHelpId) m_viewer.ShowHelpData(static_cast<int>(command), data);
  switch (command) {
    case HelpCommand::Context:
      m_viewer.ShowTopic(data);
      break;
    case HelpCommand::ContextPopup:
      if (const std::string* text = m_popups.Find(data))
        m_viewer.ShowPopup(*text);
      else
        m_viewer.ShowPopup("No help topic is associated with this item.");
      break;
    case HelpCommand::Finder:
      m_viewer.ShowContents();
      break;
    case HelpCommand::Quit:
      m_viewer.Quit();
      break;
  }
}

void AppHelp::SetCurrent(AppHelp* help) { g_current = help; }
AppHelp* AppHelp::Current() { return g_current; }

void SetHelpBehaviour(HelpBehaviour behaviour) { g_behaviour = behaviour; }
HelpBehaviour GetHelpBehaviour() { return g_behaviour; }

HelpAction RouteDialogHelp(HelpBehaviour behaviour, const HelpRequest& request) {
  // A plain dialog does nothing: the default HelpAction has kind Nothing.
  if (behaviour == HelpBehaviour::Forwarding) return {};
  if (request.target == HelpRequest::Target::Control)
    return {HelpAction::Kind::Popup, request.controlId + kPopupTopicBase};
  return {HelpAction::Kind::ContextHelp, 0};
}

HelpAction RoutePageHelp(HelpBehaviour behaviour, const HelpRequest& request) {
  // In Forwarding a page always calls its OnContextHelp; in Popup it follows the dialog rules.
  if (behaviour == HelpBehaviour::Forwarding) return {HelpAction::Kind::ContextHelp, 0};
  return RouteDialogHelp(behaviour, request);
}

SheetHelpAction RouteSheetHelp(HelpBehaviour behaviour, const HelpRequest& request) {
  // Only a request aimed at a control in Popup goes to the active page; everything else goes to
  // the sheet's own OnContextHelp.
  if (behaviour == HelpBehaviour::Popup && request.target == HelpRequest::Target::Control)
    return SheetHelpAction::ToActivePage;
  return SheetHelpAction::ContextHelp;
}

}  // namespace tw
