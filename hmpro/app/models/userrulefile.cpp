// UserRuleFile: rewrites of "user.jqr" through a replacing write.
#include "userrulefile.h"

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <vector>

#include "platform/fsops.h"
#include "platform/replacingfile.h"
#include "rulelines.h"

namespace {

// Every line this file adds ends this way; lines read from a file keep their own line ends.
constexpr const char* kLineEnd = "\r\n";

// Where a rule stands: its "#rule" line, the first line after its body,
// and whether that line is its "#endrule" line.
struct RuleSpan {
  // Index of the rule's "#rule" line in the split lines.
  size_t start = 0;
  // Index of the first line after the body: its "#endrule" line, the next "#rule" line or
  // lines.size().
  size_t bodyEnd = 0;
  // True only when bodyEnd is an "#endrule" line, not a following rule or the end of the lines.
  bool hasEnd = false;
};

// Only the first rule with this name is found; a later rule of the same name is never reached. The
// body stops at the first "#endrule" or "#rule" line after the match.
bool FindRule(const std::vector<std::string>& lines, const std::string& name, RuleSpan& span) {
  std::string lineName;
  int weight = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!ReadRuleStart(lines[i], lineName, weight) || lineName != name) continue;
    span.start = i;
    size_t j = i + 1;
    while (j < lines.size() && !IsRuleEnd(lines[j]) && !ReadRuleStart(lines[j], lineName, weight)) ++j;
    span.bodyEnd = j;
    span.hasEnd = j < lines.size() && IsRuleEnd(lines[j]);
    return true;
  }
  return false;
}

// No weight and no line end. "a/b" gives `#rule "a%2fb"`.
std::string RuleLine(const std::string& name) { return "#rule \"" + EscapeName(name) + "\""; }

// An empty text counts as ended, so nothing is put before the first line of a new file.
bool EndsLine(const std::string& text) { return text.empty() || text.back() == '\n'; }

}  // namespace

// High nibble first: '/' (0x2f) becomes "%2f", '"' becomes "%22" and '%' becomes "%25". Other
// bytes, including those above 127, pass unchanged.
std::string EscapeName(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '"' || c == '%' || c == '/') {
      out += '%';
      out += kHex[(static_cast<unsigned char>(c) >> 4) & 15];
      out += kHex[static_cast<unsigned char>(c) & 15];
    } else {
      out += c;
    }
  }
  return out;
}

bool ReadRuleBody(const std::string& path, const std::string& name, std::string& body) {
  // Cleared first, so every false return leaves the body empty.
  body.clear();
  std::string text;
  if (!tw::ReadFileContents(path, text)) return false;
  const std::vector<std::string> lines = SplitRuleFile(text).lines;
  RuleSpan span;
  if (!FindRule(lines, name, span)) return false;
  for (size_t i = span.start + 1; i < span.bodyEnd; ++i) body += lines[i];
  return true;
}

UserRuleFile::UserRuleFile(std::string rulesFolder) : m_folder(std::move(rulesFolder)) {}

// Keeps the message for lastError and hands the result back unchanged.
RuleFileResult UserRuleFile::Fail(RuleFileResult result, const std::string& text) {
  m_error = text;
  return result;
}

// Each change below ends here. m_error is cleared only when the file was replaced, so after a
// failure it still names that failure.
RuleFileResult UserRuleFile::Write(const std::string& text) {
  tw::ReplacingFile out(Path(), WorkPath(), 0644);
  if (!out.valid()) return Fail(RuleFileResult::WriteFailed, "Unable to write " + WorkPath());
  out.KeepTargetMode();
  // The work file is abandoned so a partial write is never renamed over the rule file.
  if (!out.Write(text)) {
    out.Abandon();
    return Fail(RuleFileResult::WriteFailed, "Unable to write " + WorkPath());
  }
  // Any outcome of Commit other than Replaced counts as a failure.
  if (out.Commit() != tw::ReplacingFile::Outcome::Replaced)
    return Fail(RuleFileResult::WriteFailed, "Unable to replace " + Path());
  m_error.clear();
  return RuleFileResult::Done;
}

RuleFileResult UserRuleFile::Append(const std::string& name) {
  std::string text;
  if (!tw::ReadFileContents(Path(), text)) text.clear();  // a missing file is made
  if (!EndsLine(text)) text += kLineEnd;
  // An empty file becomes "\r\n#rule \"x\"\r\n\r\n#endrule\r\n", a blank line before the rule and
  // an empty body line inside it.
  text += kLineEnd + RuleLine(name) + kLineEnd + kLineEnd + "#endrule" + kLineEnd;
  return Write(text);
}

RuleFileResult UserRuleFile::AppendText(const std::string& rules) {
  std::string text;
  if (!tw::ReadFileContents(Path(), text)) {
    // A file that is there and cannot be read is never written over.
    if (::access(Path().c_str(), F_OK) == 0) return Fail(RuleFileResult::ReadFailed, "Unable to read " + Path());
    text.clear();  // a missing file is made
  }
  if (!EndsLine(text)) text += kLineEnd;
  text += rules;
  return Write(text);
}

RuleFileResult UserRuleFile::CopyFrom(const std::string& sourcePath, const std::string& oldName,
                                      const std::string& newName) {
  std::string source;
  // The source is read and the rule found before the target is touched, so a failure here leaves
  // "user.jqr" unchanged.
  if (!tw::ReadFileContents(sourcePath, source)) return Fail(RuleFileResult::ReadFailed, "Unable to read " + sourcePath);
  const std::vector<std::string> lines = SplitRuleFile(source).lines;
  RuleSpan span;
  if (!FindRule(lines, oldName, span)) return Fail(RuleFileResult::NotFound, "Rule not found: " + oldName);
  std::string text;
  if (!tw::ReadFileContents(Path(), text)) text.clear();
  if (!EndsLine(text)) text += kLineEnd;
  text += RuleLine(newName) + kLineEnd;
  for (size_t i = span.start + 1; i < span.bodyEnd; ++i) text += lines[i];
  if (!EndsLine(text)) text += kLineEnd;
  // The source's own "#endrule" line is copied as it is; a rule that ended at another rule or the
  // file's end gets a new one.
  if (span.hasEnd) {
    text += lines[span.bodyEnd];
    if (!EndsLine(text)) text += kLineEnd;
  } else {
    text += std::string("#endrule") + kLineEnd;
  }
  return Write(text);
}

RuleFileResult UserRuleFile::Delete(const std::string& name) {
  std::string source;
  if (!tw::ReadFileContents(Path(), source)) return Fail(RuleFileResult::ReadFailed, "Unable to read " + Path());
  RuleFileLines file = SplitRuleFile(source);
  std::vector<std::string>& lines = file.lines;
  RuleSpan span;
  if (!FindRule(lines, name, span)) return Fail(RuleFileResult::NotFound, "Rule not found: " + name);
  // The "#endrule" line is removed with the rule. Without one, removal stops before the next
  // "#rule" line, so that rule stays.
  size_t after = span.hasEnd ? span.bodyEnd + 1 : span.bodyEnd;
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(span.start), lines.begin() + static_cast<std::ptrdiff_t>(after));
  return Write(file.Join());
}

RuleFileResult UserRuleFile::Rename(const std::string& oldName, const std::string& newName) {
  std::string source;
  if (!tw::ReadFileContents(Path(), source)) return Fail(RuleFileResult::ReadFailed, "Unable to read " + Path());
  RuleFileLines file = SplitRuleFile(source);
  std::vector<std::string>& lines = file.lines;
  RuleSpan span;
  if (!FindRule(lines, oldName, span)) return Fail(RuleFileResult::NotFound, "Rule not found: " + oldName);
  const std::string& old = lines[span.start];
  // What follows the quoted name (the weight, the line end) stays.
  size_t open = old.find('"');
  size_t close = open == std::string::npos ? std::string::npos : old.find('"', open + 1);
  std::string rest;
  if (close != std::string::npos) {
    rest = old.substr(close + 1);
  } else {
    // With no closing quote, only the trailing CR and LF bytes are kept, so the line still ends as
    // before.
    size_t end = old.size();
    while (end > 0 && (old[end - 1] == '\n' || old[end - 1] == '\r')) --end;
    rest = old.substr(end);
  }
  lines[span.start] = RuleLine(newName) + rest;
  return Write(file.Join());
}

RuleFileResult UserRuleFile::ReplaceBody(const std::string& name, const std::string& body) {
  std::string source;
  if (!tw::ReadFileContents(Path(), source)) return Fail(RuleFileResult::ReadFailed, "Unable to read " + Path());
  const RuleFileLines file = SplitRuleFile(source);
  const std::vector<std::string>& lines = file.lines;
  RuleSpan span;
  if (!FindRule(lines, name, span)) return Fail(RuleFileResult::NotFound, "Rule not found: " + name);
  // The text begins with the split's mark, then the lines up to and including the "#rule" line.
  std::string text = file.mark;
  for (size_t i = 0; i <= span.start; ++i) text += lines[i];
  if (!EndsLine(text)) text += kLineEnd;
  text += body;
  if (!EndsLine(text)) text += kLineEnd;
  if (!span.hasEnd) text += std::string("#endrule") + kLineEnd;
  // From bodyEnd on, the rest is copied as read: the old "#endrule" line when there was one,
  // otherwise the next rule.
  for (size_t i = span.bodyEnd; i < lines.size(); ++i) text += lines[i];
  return Write(text);
}
