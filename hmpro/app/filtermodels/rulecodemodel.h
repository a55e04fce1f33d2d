// The rule code dialog's model: one rule's name, enabled mark, rating and
// body as the dialog shows them, the body written back into "user.jqr" on
// OK, the dialog's stored place ("EditorPos"), and the script test that
// compiles the include file and the body and runs the rule on a message
// file.
#pragma once

#include <string>

#include "scriptcolour.h"
#include "userrulefile.h"

// The outcome of a script test.
struct ScriptTestResult {
  enum class Stage { ParseFailed, RunFailed, Ran };
  Stage stage = Stage::Ran;
  std::string errorText;
  EditorError error;        // where the error stands in the body
  bool runLimit = false;    // the engine's run limits stopped the rule
  bool spam = false;        // the rule said spam
  bool good = false;        // the rule said the message is good
  bool stopped = false;     // the rule asked to stop checking
  int rating = 0;           // the rule's rating after the run, tenths
  std::string details;      // the decision details the rule added

  // The text of the box the dialog shows after a run.
  std::string Summary() const;
};

class RuleCodeModel {
 public:
  static constexpr const char* kReadOnlySuffix = " (Read Only)";
  static constexpr const char* kTestTitle = "Script Test";
  static constexpr const char* kRanOkText = "Script parsed and ran OK";
  static constexpr const char* kLimitText = "The rule was stopped by the script engine's run limits.";

  // rulesFolder: "<DataRoot>/rules"; rating in tenths.
  RuleCodeModel(std::string rulesFolder, std::string name, bool user, bool enabled, int rating);

  // Reads the rule's body from its file (empty when the file or the rule
  // is missing).
  void Load();
  // OK of a user rule: the body written between the rule's lines of
  // "user.jqr" (under the name the dialog opened with). System rules
  // write nothing (Done).
  RuleFileResult SaveBody(const std::string& body);

  const std::string& name() const { return m_name; }
  const std::string& openedName() const { return m_openedName; }
  void setName(const std::string& name) { m_name = name; }
  bool user() const { return m_user; }
  bool enabled() const { return m_enabled; }
  void setEnabled(bool enabled) { m_enabled = enabled; }
  const std::string& body() const { return m_body; }
  const std::string& lastError() const { return m_error; }

  // The caption: the name, with " (Read Only)" for a system rule.
  std::string Caption() const;

  int rating() const { return m_rating; }
  std::string RatingText() const;
  // A spin change: the rating less 0.1 x delta, kept in 0.0..10.0.
  void SpinRating(int delta);
  // The rating field left: a number (C locale) is clamped and kept; other
  // text keeps the old rating.
  void SetRatingText(const std::string& text);

  // "EditorPos" ("%d %d %d %d": left, top, right, bottom) of key "hmpro".
  static bool LoadPosition(int& left, int& top, int& right, int& bottom);
  static bool StorePosition(int left, int top, int right, int bottom);

  // The include file "junksift.inc" of the rules folder ("" when missing).
  std::string ReadInclude() const;

  // Compiles the include and body into a script handle of its own.
  // Returns the handle (close it with CloseScript) or 0 with the error in
  // result when the text does not compile.
  int Compile(const std::string& body, ScriptTestResult& result) const;
  // Runs a compiled rule once on a message file, with the dialog's rating,
  // through a filter of its own.
  ScriptTestResult Run(int handle, const std::string& body, const std::string& messagePath) const;
  // Compile and run in one (the tests' way; the dialog asks for the
  // message file in between).
  ScriptTestResult Test(const std::string& body, const std::string& messagePath) const;

 private:
  std::string m_folder;
  std::string m_name;
  std::string m_openedName;
  bool m_user;
  bool m_enabled;
  int m_rating;
  std::string m_body;
  std::string m_error;
};
