// RatingPageModel: the band borders and button captions in the settings.
#include "ratingpage.h"

#include "appvalues.h"
#include "platform/textfmt.h"
#include "registry.h"

std::string ActionCaption(bool allowThrough, bool modifySubject, bool archive) {
  std::string caption = "Action...";
  // With neither Allow nor Archive the caption stays "Action..." even when modifySubject is set,
  // because the subject part is only shown after Allow; (false, true, true) gives "Action...
  // (Archive)", (true, true, true) "Action... (Allow, subject, archive)".
  if (!allowThrough && !archive) return caption;
  caption += " (";
  if (allowThrough) caption += "Allow";
  if (allowThrough && modifySubject) caption += ", subject";
  if (archive) caption += allowThrough ? ", archive" : "Archive";
  caption += ")";
  return caption;
}

bool RatingPageModel::Load(BandGraphModel& graph) {
  CRegistry key;
  if (!key.OpenKey(SettingsCollection, "hmpro", "/", true)) return false;
  // k counts from 1 because the stored names are "Rating1" onwards while the borders and m_read
  // count from 0.
  for (int k = 1; k < kBandCount; ++k) {
    // tenths starts as this border's default, which is what is used when QueryValue does not
    // overwrite it.
    unsigned tenths = kDefaultTenths[k - 1];
    key.QueryValue(tw::StrFormatC("Rating%d", k).c_str(), tenths);
    // The stored value is kept as read, not as the graph rounds it, so Changed can tell a rounding
    // apart from a user's change.
    m_read[k - 1] = tenths;
    graph.SetBorder(k - 1, BandGraphModel::FromTenths(tenths));
  }
  key.CloseKey();
  return true;
}

std::array<bool, kBandCount - 1> RatingPageModel::Changed(const BandGraphModel& graph) const {
  std::array<bool, kBandCount - 1> changed{};
  for (int i = 0; i < kBandCount - 1; ++i) {
    // A stored value the graph shows as it is (also one it cannot show
    // exactly) is left alone.
    changed[i] = BandGraphModel::ToTenths(graph.GetBorder(i)) !=
                 BandGraphModel::ToTenths(BandGraphModel::FromTenths(m_read[i]));
  }
  return changed;
}

bool RatingPageModel::Save(const BandGraphModel& graph) {
  std::array<bool, kBandCount - 1> changed = Changed(graph);
  bool any = false;
  for (bool c : changed) any = any || c;
  // Nothing changed: returns true without creating the key, so no write is attempted.
  if (!any) return true;
  CRegistry key;
  if (!key.CreateKey(SettingsCollection, "hmpro", "/", true)) return false;
  bool ok = true;
  for (int i = 0; i < kBandCount - 1; ++i) {
    if (!changed[i]) continue;
    unsigned tenths = BandGraphModel::ToTenths(graph.GetBorder(i));
    // ok is folded in after the call, so the remaining borders are still written after one fails.
    ok = key.SetValue(tw::StrFormatC("Rating%d", i + 1).c_str(), tenths) && ok;
    // Once a write has failed, m_read is no longer updated for the later borders either, so the
    // next Save treats them as changed and writes them again.
    if (ok) m_read[i] = tenths;
  }
  return key.CloseKey() && ok;
}

std::string RatingPageModel::CaptionForBand(int band) {
  // Each action counts as set when its value or the whole key is missing, so a band without stored
  // settings shows "Action... (Allow, subject, archive)".
  bool allow = true, subject = true, archive = true;
  CRegistry key;
  if (key.OpenKey(SettingsCollection, "hmpro", "/", false)) {
    key.QueryValue(tw::StrFormatC("AllowThrough%d", band).c_str(), allow);
    key.QueryValue(tw::StrFormatC("Subject%d", band).c_str(), subject);
    key.QueryValue(tw::StrFormatC("Archive%d", band).c_str(), archive);
    key.CloseKey();
  }
  return ActionCaption(allow, subject, archive);
}
