// The help window of the windowed programs: a program's help topics are
// pages of its HTML help book (help/<name>.hhp beside the program, each
// topic number an "ID" of its contents), shown with wxHtmlHelpController;
// pop-up texts in a tip window; the "Help Data" box as a message box.
#pragma once

#include <memory>
#include <string>

#include "helpservice.h"
#include "twexport.h"

class wxHtmlHelpController;

namespace tw {

class TW_EXPORT HtmlHelpViewer : public HelpViewer {
 public:
  // What the help window is while a modal dialog runs: wx's own choice (a
  // modal help dialog the user closes before going on), or always a frame
  // beside the dialog (a wizard whose help follows its pages), which keeps
  // the program running while it is open.
  enum class Window { AsWxChooses, AlwaysFrame };
  // book: the .hhp file; it is opened on the first request.
  explicit HtmlHelpViewer(const std::string& book, Window window = Window::AsWxChooses);
  ~HtmlHelpViewer() override;

  bool ShowTopic(int topic) override;
  void ShowPopup(const std::string& text) override;
  void ShowContents() override;
  void Quit() override;
  void ShowHelpData(int command, int data) override;

 private:
  bool Open();

  std::string m_book;
  Window m_window;
  std::unique_ptr<wxHtmlHelpController> m_controller;
  bool m_loaded = false;
};

}  // namespace tw
