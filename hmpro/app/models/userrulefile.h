// The user rule file "user.jqr" as the Rules page and the rule code dialog
// change it: a rule appended, copied in, deleted, renamed or given a new
// body. Every change is written beside the file ("user.jqr_temp") and
// renamed over it, so the file is the old one or the new one, never a
// mixture; every line outside the changed rule is kept byte for byte.
#pragma once

#include <string>

// A rule name as "#rule" lines and "/priority" value names hold it: every
// double quote, "%" and "/" becomes "%" and two lower-case hex digits.
std::string EscapeName(const std::string& name);

enum class RuleFileResult { Done, NotFound, ReadFailed, WriteFailed };

// The body of the first rule of a rules file whose decoded name is `name`
// (exact comparison): the lines after its "#rule" line, with their line
// ends, up to its "#endrule" line or, when that is missing, up to the next
// "#rule" line or the end. False (and an empty body) when the file or the
// rule is missing.
bool ReadRuleBody(const std::string& path, const std::string& name, std::string& body);

class UserRuleFile {
 public:
  // The rules folder that holds "user.jqr".
  explicit UserRuleFile(std::string rulesFolder);

  std::string Path() const { return m_folder + "/user.jqr"; }
  std::string WorkPath() const { return m_folder + "/user.jqr_temp"; }

  // Adds an empty rule at the end (the file is made when missing).
  RuleFileResult Append(const std::string& name);
  // Adds a copy of rule `oldName` of sourcePath (this file or the system
  // file) under newName at the end; the copy's "#rule" line has no weight.
  RuleFileResult CopyFrom(const std::string& sourcePath, const std::string& oldName, const std::string& newName);
  // Adds rules as they are (rule-file lines) at the end, after a line end
  // when the file's last line has none (the file is made when missing).
  RuleFileResult AppendText(const std::string& rules);
  // Removes the rule from its "#rule" line through its "#endrule" line.
  RuleFileResult Delete(const std::string& name);
  // Writes newName into the rule's "#rule" line; what followed the closing
  // quote (the weight, the line end) stays.
  RuleFileResult Rename(const std::string& oldName, const std::string& newName);
  // Puts body (ended with "\r\n" when it does not end a line) between the
  // rule's "#rule" and "#endrule" lines; a rule that had no "#endrule"
  // line gets one.
  RuleFileResult ReplaceBody(const std::string& name, const std::string& body);

  // What went wrong with the last change, for a message box ("" after
  // success).
  const std::string& lastError() const { return m_error; }

 private:
  RuleFileResult Fail(RuleFileResult result, const std::string& text);
  RuleFileResult Write(const std::string& text);

  std::string m_folder;
  std::string m_error;
};
