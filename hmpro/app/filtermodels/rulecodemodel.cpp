// RuleCodeModel: the rule code dialog's values, its body rewrite, its
// stored place and the script test.
#include "rulecodemodel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "appvalues.h"
#include "filter.h"
#include "message.h"
#include "messagesource.h"
#include "platform/fsops.h"
#include "platform/textfmt.h"
#include "registry.h"
#include "twscript.h"

namespace {

// Ratings are held as whole tenths, so 0..100 stands for 0.0 to 10.0; the constructor, SpinRating
// and SetRatingText all clamp into this range.
constexpr int kMinRating = 0, kMaxRating = 100;  // tenths

// The engine's errors that end a rule which ran too long or too deep.
constexpr const char* kRunLimitErrors[] = {"Step limit exceeded", "GOSUB nesting too deep", "String too long"};

// When GetError reports nothing, result is left untouched, which is how Run tells a clean run
// (errorText stays empty). The engine's positions count from the start of include plus body, so
// ErrorInBody gets the include and the body length to place them in the body. runLimit is set only
// when the text equals one of the three limit texts exactly.
void TakeError(int handle, const std::string& include, size_t bodyLength, ScriptTestResult& result) {
  const char* text = nullptr;
  int line = 0, start = 0, end = 0;
  if (!GetError(handle, &text, &line, &start, &end)) return;
  result.errorText = text ? text : "";
  result.error = ErrorInBody(start, end, line, include, bodyLength);
  for (const char* limit : kRunLimitErrors)
    if (result.errorText == limit) result.runLimit = true;
}

}  // namespace

std::string ScriptTestResult::Summary() const {
  // A failed stage shows only the error line and text, plus the limit note when runLimit is set;
  // the verdict lines appear only for Stage::Ran.
  if (stage != Stage::Ran) {
    std::string text = tw::StrFormatC("Line %d: %s", error.line, errorText.c_str());
    if (runLimit) text += std::string("\n\n") + RuleCodeModel::kLimitText;
    return text;
  }
  std::string text = RuleCodeModel::kRanOkText;
  text += "\n\nVerdict: ";
  // good is tested before spam, so a rule that set both flags reads "the message is good".
  text += good ? "the message is good" : spam ? "spam" : "no verdict";
  // The tenths are printed with one decimal: 73 gives "Rating: 7.3".
  text += tw::StrFormatC("\nRating: %.1f", rating / 10.0);
  if (stopped) text += "\nThe rule stopped the checking.";
  if (!details.empty()) text += "\nDetails:\n" + details;
  return text;
}

// Members start in declaration order, so m_name copies name before it is moved into m_openedName.
// setName later changes only m_name, so Load and SaveBody still find the rule under the name it
// was opened with.
RuleCodeModel::RuleCodeModel(std::string rulesFolder, std::string name, bool user, bool enabled, int rating)
    : m_folder(std::move(rulesFolder)),
      m_name(name),
      m_openedName(std::move(name)),
      m_user(user),
      m_enabled(enabled),
      m_rating(std::clamp(rating, kMinRating, kMaxRating)) {}

void RuleCodeModel::Load() {
  ReadRuleBody(m_folder + (m_user ? "/user.jqr" : "/system.jqr"), m_openedName, m_body);
}

RuleFileResult RuleCodeModel::SaveBody(const std::string& body) {
  // System rules never touch the file, m_body or m_error.
  if (!m_user) return RuleFileResult::Done;
  UserRuleFile file(m_folder);
  RuleFileResult result = file.ReplaceBody(m_openedName, body);
  // m_error takes the file's last error after every user-rule save, whatever the result.
  m_error = file.lastError();
  // m_body follows only a Done save, so after a failure it still holds the last stored body.
  if (result == RuleFileResult::Done) m_body = body;
  return result;
}

std::string RuleCodeModel::Caption() const { return m_user ? m_name : m_name + kReadOnlySuffix; }

std::string RuleCodeModel::RatingText() const { return tw::StrFormatC("%.1f", m_rating / 10.0); }

// delta is subtracted: a delta of 1 turns 5.0 (50) into 4.9 (49), and the result is clamped to
// 0..100.
void RuleCodeModel::SpinRating(int delta) { m_rating = std::clamp(m_rating - delta, kMinRating, kMaxRating); }

void RuleCodeModel::SetRatingText(const std::string& text) {
  double value = 0;
  char extra = 0;
  // Only a count of exactly one is accepted; the trailing %c counts any text after the number, so
  // "7.5x" is refused along with empty text.
  int n = tw::ScanC(text.c_str(), " %lf %c", &value, &extra);
  // Infinite and NaN values are refused before they reach the clamp.
  if (n != 1 || !std::isfinite(value)) return;
  value = std::clamp(value, 0.0, 10.0);
  // Rounded to the nearest tenth: "7.46" gives 74.6 and then 75; "12" is clamped to 10.0 and gives
  // 100.
  m_rating = int(std::lround(value * 10));
}

bool RuleCodeModel::LoadPosition(int& left, int& top, int& right, int& bottom) {
  CRegistry key;
  if (!key.OpenKey(SettingsCollection, "hmpro", "/", false)) return false;
  std::string text;
  bool ok = key.QueryValue("EditorPos", text);
  key.CloseKey();
  // True only when the value was read and all four numbers parsed.
  return ok && tw::ScanC(text.c_str(), "%d %d %d %d", &left, &top, &right, &bottom) == 4;
}

bool RuleCodeModel::StorePosition(int left, int top, int right, int bottom) {
  CRegistry key;
  if (!key.CreateKey(SettingsCollection, "hmpro", "/", true)) return false;
  bool ok = key.SetValue("EditorPos", tw::StrFormatC("%d %d %d %d", left, top, right, bottom));
  // CloseKey always runs, and a failed close makes the result false even when the value was
  // written.
  return key.CloseKey() && ok;
}

std::string RuleCodeModel::ReadInclude() const {
  std::string text;
  // A missing include gives "", and the body then compiles alone; clear drops anything read before
  // a failure.
  if (!tw::ReadFileContents(m_folder + "/junksift.inc", text)) text.clear();
  return text;
}

// The include text goes in front of the body, so engine error positions count from the include's
// start.
int RuleCodeModel::Compile(const std::string& body, ScriptTestResult& result) const {
  std::string include = ReadInclude();
  int handle = CreateScript();
  // A handle of 0 means no script could be made; it is reported as ParseFailed with its own text
  // and a default error place.
  if (handle == 0) {
    result.stage = ScriptTestResult::Stage::ParseFailed;
    result.errorText = "The script engine is not available";
    return 0;
  }
  if (ParseScript(handle, (include + body).c_str())) return handle;
  result.stage = ScriptTestResult::Stage::ParseFailed;
  TakeError(handle, include, body.size(), result);
  // On failure the handle is closed here; on success the caller owns it and must close it.
  CloseScript(handle);
  return 0;
}

ScriptTestResult RuleCodeModel::Run(int handle, const std::string& body, const std::string& messagePath) const {
  ScriptTestResult result;
  // The path stays valid until the run is over: the descriptor points
  // into it.
  std::string path = messagePath;
  MessageDescriptor descriptor = MakeMessageDescriptor(path.c_str());
  MessageFileSource source(path);
  {
    // The filter lives only in this block, so its script files are closed and it is gone before
    // TakeError reads the handle's error.
    Filter filter;
    // The rating in tenths, as the rule would run in a collection.
    filter.RunRule(descriptor, handle, m_rating, source);
    result.spam = filter.SpamFlag();
    result.good = filter.GoodFlag();
    result.stopped = filter.StopFlag();
    result.rating = filter.RuleRating();
    result.details = filter.RuleDetails();
    filter.CloseScriptFiles();
  }
  TakeError(handle, ReadInclude(), body.size(), result);
  // Stage stays Ran unless the engine left an error text.
  if (!result.errorText.empty()) result.stage = ScriptTestResult::Stage::RunFailed;
  return result;
}

ScriptTestResult RuleCodeModel::Test(const std::string& body, const std::string& messagePath) const {
  ScriptTestResult result;
  int handle = Compile(body, result);
  if (handle == 0) return result;
  // Run's result replaces the one Compile filled; Compile's result is returned only when compiling
  // fails.
  result = Run(handle, body, messagePath);
  // The handle is closed after every run, clean or failed.
  CloseScript(handle);
  return result;
}
