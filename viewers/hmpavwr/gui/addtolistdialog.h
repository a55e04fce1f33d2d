// AddToListDialog: adds the sender, recipient or subject of one message
// (or a text typed in its place) to a pattern list of the filter, through
// the list editor's locked save ("Add Info to Hollowmere Pro Lists").
#pragma once

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>

#include "addtolistmodel.h"
#include "ccsdialogs.h"

namespace avwr {

class AddToListDialog : public CCSDialog {
 public:
  AddToListDialog(wxWindow* parent, const ListedMessage& message);
  void OnContextHelp() override;
  wxComboBox* addBox() const { return m_add; }
  wxChoice* listBox() const { return m_list; }
  wxButton* okButton() const { return m_ok; }
  // What OK does: adds the text to the chosen list and closes.
  void Accept();

 private:
  void OnChange();

  AddToListModel m_model;
  wxComboBox* m_add = nullptr;
  wxChoice* m_list = nullptr;
  wxButton* m_ok = nullptr;
};

}  // namespace avwr
