// FindDialog and FilterDialog: the text (with the box's history) and the
// direction of a search; the type flags and the text of the filter.
#pragma once

#include <string>
#include <vector>

#include "ccsdialogs.h"
#include "logfind.h"

class wxComboBox;
class wxRadioButton;
class wxCheckBox;

class FindDialog : public CCSDialog {
 public:
  FindDialog(wxWindow* parent, const std::string& text, const std::vector<std::string>& history);
  std::string text() const;
  FindDirection direction() const;
  void OnContextHelp() override;

 private:
  wxComboBox* m_text = nullptr;
  wxRadioButton* m_down = nullptr;
};

class FilterDialog : public CCSDialog {
 public:
  FilterDialog(wxWindow* parent, unsigned flags, const std::vector<std::string>& history);
  unsigned flags() const;
  std::string text() const;
  void OnContextHelp() override;

 private:
  void UpdateTypeBoxes();
  wxCheckBox* m_boxes[6] = {};
  wxComboBox* m_text = nullptr;
};
