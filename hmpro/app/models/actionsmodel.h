// One rating band's actions as the Actions dialog edits them: allow
// through, the subject rewrite, the archive folder and the collection
// report, read from and written at once to key "hmpro".
#pragma once

#include <string>

class ActionsModel {
 public:
  struct Values {
    bool allowThrough = true;                        // "AllowThrough%d"
    bool modifySubject = true;                       // "Subject%d"
    std::string subjectMacro = "SPAM - %%SUBJECT%%";  // "SubjectMacro%d"
    bool archive = true;                             // "Archive%d"
    std::string archivePath;                         // "ArchivePath%d"
    bool collectionEmail = false;                    // "CollectionEmail%d"
  };

  static constexpr const char* kFolderError = "Cannot access archive directory,\ninvalid path or permissions issue.";
  static constexpr const char* kBrowseTitle = "Select Archive Directory";

  // band 1-5 with the band's lower and upper value; dataRoot gives the
  // default archive folder.
  ActionsModel(int band, float lower, float upper, const std::string& dataRoot);

  int band() const { return m_band; }
  // "Actions - Rating %.1f to %.1f": bands 2-5 start one tenth above their
  // lower border.
  std::string Caption() const;

  // Reads the band's values; missing ones keep the defaults. Band 1
  // always lets its messages through.
  void Load();
  Values& values() { return m_values; }
  const Values& values() const { return m_values; }

  // Which controls are enabled for the values shown.
  bool AllowThroughEnabled() const { return m_band != 1; }
  bool FolderEnabled() const { return m_values.archive; }
  bool SubjectTemplateEnabled() const { return m_values.modifySubject && m_values.allowThrough; }
  bool ModifySubjectEnabled() const { return m_values.allowThrough; }

  enum class SaveResult { Saved, FolderInaccessible, WriteFailed };
  // The dialog's OK: checks the folder (whether or not archive is set),
  // writes the six values and registers the band's archive area for the
  // archive viewer. Nothing is written when the folder is refused.
  SaveResult Save();

  // The archive area the band is registered as.
  std::string LocationKeyPath() const;
  std::string LocationName() const;
  int LocationIcon() const { return 11 - m_band; }

 private:
  std::string Name(const char* format) const;

  int m_band;
  float m_lower;
  float m_upper;
  Values m_values;
};
