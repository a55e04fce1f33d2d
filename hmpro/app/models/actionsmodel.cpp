// ActionsModel: a rating band's actions in the settings.
#include "actionsmodel.h"

#include "appvalues.h"
#include "archivelocation.h"
#include "eventlog.h"
#include "folderpick.h"
#include "platform/textfmt.h"
#include "registry.h"

ActionsModel::ActionsModel(int band, float lower, float upper, const std::string& dataRoot)
    : m_band(band), m_lower(lower), m_upper(upper) {
  // Default archive folder, kept unless Load finds ArchivePath: dataRoot "/data" and band 3 give
  // "/data/archive/rating3".
  m_values.archivePath = tw::StrFormatC("%s/archive/rating%d", dataRoot.c_str(), band);
  // Band 1 always allows mail through; Load and Save force this again, so a stored or edited false
  // never holds.
  if (m_band == 1) m_values.allowThrough = true;
}

// The format takes the band through one %d: "Archive%d" for band 2 gives "Archive2".
std::string ActionsModel::Name(const char* format) const { return tw::StrFormatC(format, m_band); }

std::string ActionsModel::Caption() const {
  // Band 1's range starts at its lower bound, every other band's 0.1 above it: band 2 with 3.0 and
  // 5.0 gives "Actions - Rating 3.1 to 5.0".
  float lower = m_band == 1 ? m_lower : m_lower + 0.1f;
  return tw::StrFormatC("Actions - Rating %.1f to %.1f", static_cast<double>(lower), static_cast<double>(m_upper));
}

void ActionsModel::Load() {
  CRegistry key;
  // Without the settings key every value keeps its default; the text values are replaced only when
  // their query succeeds.
  if (key.OpenKey(SettingsCollection, "hmpro", "/", false)) {
    key.QueryValue(Name("Archive%d").c_str(), m_values.archive);
    key.QueryValue(Name("Subject%d").c_str(), m_values.modifySubject);
    key.QueryValue(Name("CollectionEmail%d").c_str(), m_values.collectionEmail);
    key.QueryValue(Name("AllowThrough%d").c_str(), m_values.allowThrough);
    std::string text;
    if (key.QueryValue(Name("ArchivePath%d").c_str(), text)) m_values.archivePath = text;
    if (key.QueryValue(Name("SubjectMacro%d").c_str(), text)) m_values.subjectMacro = text;
    key.CloseKey();
  }
  if (m_band == 1) m_values.allowThrough = true;
}

std::string ActionsModel::LocationKeyPath() const { return Name("/Locations/Hollowmere Pro/Rating Band %d"); }

std::string ActionsModel::LocationName() const { return Name("Rating Band %d"); }

ActionsModel::SaveResult ActionsModel::Save() {
  // An unreachable archive folder stops the save before anything is written.
  if (!FolderAccessible(m_values.archivePath)) return SaveResult::FolderInaccessible;
  if (m_band == 1) m_values.allowThrough = true;
  CRegistry key;
  if (!key.CreateKey(SettingsCollection, "hmpro", "/", true)) {
    CEventLog().LogEvent(LOG_ERROR, "Unable to save the actions of rating band %d", m_band);
    return SaveResult::WriteFailed;
  }
  const Values& v = m_values;
  // Each later write is called before && ok, so every value is attempted even after a failure; any
  // failure gives WriteFailed.
  bool ok = key.SetValue(Name("Archive%d").c_str(), v.archive ? 1 : 0);
  ok = key.SetValue(Name("ArchivePath%d").c_str(), v.archivePath) && ok;
  ok = key.SetValue(Name("Subject%d").c_str(), v.modifySubject ? 1 : 0) && ok;
  ok = key.SetValue(Name("SubjectMacro%d").c_str(), v.subjectMacro) && ok;
  ok = key.SetValue(Name("CollectionEmail%d").c_str(), v.collectionEmail ? 1 : 0) && ok;
  ok = key.SetValue(Name("AllowThrough%d").c_str(), v.allowThrough ? 1 : 0) && ok;
  ok = key.CloseKey() && ok;
  // The archive folder is also registered as a location under the band's name, such as "Rating
  // Band 2".
  ok = RegisterArchiveLocation(SettingsCollection, LocationKeyPath().c_str(), LocationName().c_str(),
                               v.archivePath.c_str(), LocationIcon()) && ok;
  if (!ok) {
    CEventLog().LogEvent(LOG_ERROR, "Unable to save the actions of rating band %d", m_band);
    return SaveResult::WriteFailed;
  }
  return SaveResult::Saved;
}
