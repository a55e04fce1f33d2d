// Uuencoded blocks in message text: the begin and end lines.
#include "uudecoder.h"

#include "textcase.h"

namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

size_t SkipWhite(std::string_view text, size_t at) {
  while (at < text.size() && IsWhite(text[at])) ++at;
  return at;
}

}  // namespace

bool ParseUuencodeBegin(std::string_view line, std::string& name) {
  name.clear();
  if (line.size() < 6 || !tw::StartsWithNoCase(line, "begin") || !IsWhite(line[5])) return false;
  // " %*d %s" on the text after "begin": a number, then a word.
  size_t at = SkipWhite(line, 5);
  if (at < line.size() && (line[at] == '+' || line[at] == '-')) ++at;
  size_t digits = at;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
  if (at == digits) return true;
  at = SkipWhite(line, at);
  size_t end = at;
  while (end < line.size() && !IsWhite(line[end])) ++end;
  name.assign(line.substr(at, end - at));
  return true;
}

bool IsUuencodeEnd(std::string_view line) {
  return line.size() >= 4 && tw::StartsWithNoCase(line, "end") && IsWhite(line[3]);
}
