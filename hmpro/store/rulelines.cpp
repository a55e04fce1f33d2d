// Rule-file lines: "#rule" and "#endrule" lines, escaped rule names, the
// weight a "#rule" line gives, and a file's lines without its byte-order
// mark.
#include "rulelines.h"

#include <cstdlib>
#include <cstring>

#include "platform/textfmt.h"

namespace {

constexpr int kMaxFileWeight = 100;

constexpr const char* kSeparators = " \t\r\n";

// strchr also finds the string's terminating NUL, so '\0' has to be excluded explicitly.
bool IsSeparator(char c) { return std::strchr(kSeparators, c) != nullptr && c != '\0'; }

// The weight token read the way atoi reads it; outside 0-100 (or
// missing) it is the default.
int ReadWeight(const std::string& line, size_t pos) {
  while (pos < line.size() && IsSeparator(line[pos])) ++pos;
  if (pos >= line.size()) return kDefaultRuleWeight;
  size_t end = pos;
  while (end < line.size() && !IsSeparator(line[end])) ++end;
  std::string token = line.substr(pos, end - pos);
  // strtol reads leading digits only: "70" and "70x" give 70, "x" gives 0 (a valid weight, not the
  // default), and "150", "-5" or a number too large (clamped to LONG_MAX) give 50.
  long value = std::strtol(token.c_str(), nullptr, 10);
  return (value < 0 || value > kMaxFileWeight) ? kDefaultRuleWeight : int(value);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

size_t AfterFirstToken(const std::string& line, const char* word) {
  size_t start = 0;
  while (start < line.size() && IsSeparator(line[start])) ++start;
  size_t end = start;
  while (end < line.size() && !IsSeparator(line[end])) ++end;
  size_t len = std::strlen(word);
  // The token must be exactly as long as word, so "#rules", or "#rule" with a quote right after it
  // and no space, does not match.
  if (end - start != len) return std::string::npos;
  for (size_t i = 0; i < len; ++i)
    if (tw::LowerC(line[start + i]) != word[i]) return std::string::npos;
  // For "  #Rule "A"" the token spans positions 2 to 7, and 7 is returned.
  return end;
}

bool ReadRuleLine(const std::string& line, size_t pos, std::string& name, int& weight) {
  while (pos < line.size() && IsSeparator(line[pos])) ++pos;
  if (pos >= line.size() || line[pos] != '"') return false;
  size_t start = pos + 1;
  size_t close = line.find('"', start);
  // Without a closing quote the name runs to the end of the line, minus any trailing CR and LF.
  size_t end = close == std::string::npos ? line.size() : close;
  while (end > start && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
  name = UnescapeName(line.substr(start, end - start));
  // On this false return name has already been set to the empty string; an empty quoted name, or
  // one decoding to a leading NUL, ends here.
  if (name.empty()) return false;
  // A weight is looked for only after a closing quote.
  weight = close == std::string::npos ? kDefaultRuleWeight : ReadWeight(line, close + 1);
  return true;
}

void UnescapeName(char* name) {
  if (!name) return;
  char* out = name;
  const char* in = name;
  while (*in) {
    // Both following characters must exist before either is read, so "%4" at the end of the name
    // is copied unchanged.
    if (in[0] == '%' && in[1] != '\0' && in[2] != '\0') {
      int high = HexValue(in[1]);
      // Each escape reads three characters and writes one, so out never overtakes in and decoding
      // can share the buffer.
      if (high < 0) {
        *out++ = 'x';
      } else {
        // "%22" gives byte 0x22; "%4z" gives byte 4 from the first digit alone; "%zz" gives "x".
        int low = HexValue(in[2]);
        *out++ = char(low < 0 ? high : high * 16 + low);
      }
      in += 3;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
}

std::string UnescapeName(const std::string& name) {
  std::string out(name.c_str());  // the name ends at a NUL, as it does in C
  UnescapeName(out.data());
  // Decoding shortens the text in place without changing the string's size, and "%00" writes a
  // NUL; strlen trims to the decoded text, so "a%00b" gives "a".
  out.resize(std::strlen(out.c_str()));
  return out;
}

bool ReadRuleStart(const std::string& line, std::string& name, int& weight) {
  size_t pos = AfterFirstToken(line, "#rule");
  if (pos == std::string::npos) return false;
  // The default is set before reading, so a false result leaves the caller's weight at 50.
  weight = kDefaultRuleWeight;
  return ReadRuleLine(line, pos, name, weight);
}

// Text after the token is ignored: "#EndRule anything" ends a rule.
bool IsRuleEnd(const std::string& line) { return AfterFirstToken(line, "#endrule") != std::string::npos; }

bool SkipByteOrderMark(std::string& text) {
  // Text shorter than the mark does not compare equal, so empty text is handled too.
  if (text.compare(0, kByteOrderMark.size(), kByteOrderMark) != 0) return false;
  text.erase(0, kByteOrderMark.size());
  return true;
}

bool RuleFileReader::Next(std::string& line) {
  if (!m_input.Next(line)) return false;
  // Only the first line read may carry the mark.
  if (m_first) SkipByteOrderMark(line);
  m_first = false;
  return true;
}

std::string RuleFileLines::Join() const {
  std::string text = mark;
  // Each line keeps its own line end, so Join of SplitRuleFile(text) gives text back byte for
  // byte.
  for (const std::string& line : lines) text += line;
  return text;
}

RuleFileLines SplitRuleFile(const std::string& text) {
  RuleFileLines out;
  size_t pos = 0;
  if (text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) {
    out.mark = std::string(kByteOrderMark);
    pos = kByteOrderMark.size();
  }
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // Each line keeps its '\n': "a\r\nb" gives "a\r\n" and "b"; text that is empty after the mark
    // gives no lines.
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    out.lines.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}
