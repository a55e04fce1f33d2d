// Hive file text: escaping names and string values, and writing and
// parsing the sequence number and entries.
#include "hivetext.h"

#include "platform/textfmt.h"
#include "textcase.h"

namespace tw::hivetext {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}


// Decodes from just after an opening quote up to the closing quote or the
// end of text; returns the position after what was consumed.
size_t DecodeRun(const std::string& text, size_t pos, std::string& out) {
  // "%" followed by two hex digits becomes one byte, so "%41" gives 'A'. A "%" without two hex
  // digits after it is kept as it is.
  out.clear();
  while (pos < text.size() && text[pos] != '"') {
    char c = text[pos];
    if (c == '%' && pos + 2 < text.size() && tw::HexDigitValue(text[pos + 1]) >= 0 &&
        tw::HexDigitValue(text[pos + 2]) >= 0) {
      out.push_back(static_cast<char>(tw::HexDigitValue(text[pos + 1]) * 16 + tw::HexDigitValue(text[pos + 2])));
      pos += 3;
      continue;
    }
    out.push_back(c);
    ++pos;
  }
  // Steps over the closing quote when there is one, so the caller goes on after the run.
  return pos < text.size() ? pos + 1 : pos;
}

// Takes one complete entry text (beginning with a double quote).
void TakeEntry(const std::string& text, Entries& entries) {
  // Encoded names hold no bare quote ('"' is written as %22), so the first quote after position 0
  // closes the name.
  size_t close = text.find('"', 1);
  if (close == std::string::npos) return;
  std::string raw;
  // The "=" is looked for only after the name. Without one the raw text stays empty and the entry
  // is a key.
  size_t eq = text.find('=', close + 1);
  if (eq != std::string::npos) {
    size_t v = eq + 1;
    while (v < text.size() && IsSpace(text[v])) ++v;
    if (v == text.size()) return;
    // The raw value is kept undecoded, quotes included; callers decode it with Decode or
    // DecodeList.
    raw = text.substr(v);
  }
  std::string name;
  DecodeRun(text.substr(0, close + 1), 1, name);
  // emplace leaves an existing name untouched, which is how the first of two duplicates wins.
  entries.emplace(UpperCopy(name), std::move(raw));
}

}  // namespace

void Encode(std::string_view text, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    // The byte is taken as unsigned so that bytes of 0x80 and above index kHex correctly. For
    // example, a newline becomes "%0a" and '"' becomes "%22".
    if (c >= 0x20 && c <= 0x7E && c != '"' && c != '%') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  out.push_back('"');
}

void Encode(const char* text, std::string& out) { Encode(std::string_view(text ? text : ""), out); }

bool Decode(const char* text, std::string& out) {
  out.clear();
  if (!text) return false;
  std::string s(text);
  size_t open = s.find('"');
  if (open == std::string::npos) return false;
  DecodeRun(s, open + 1, out);
  return true;
}

void DecodeList(const char* raw, std::vector<std::string>& items) {
  items.clear();
  if (!raw) return;
  std::string s(raw);
  size_t pos = 0;
  // After each run, pos lies past its closing quote, so the braces and commas between runs are
  // skipped. {"a","b"} gives a, then b, and an unterminated last run is decoded up to the end.
  while ((pos = s.find('"', pos)) != std::string::npos) {
    std::string item;
    pos = DecodeRun(s, pos + 1, item);
    items.push_back(std::move(item));
  }
}

void Wrap(std::string_view raw, std::string& out) {
  out.clear();
  // A 170-character raw value gives 80 characters, CR LF "+", 80 more, CR LF "+", and the last 10.
  // An empty value gives empty text.
  for (size_t pos = 0; pos < raw.size(); pos += kWrapWidth) {
    if (pos > 0) {
      out += kLineEnd;
      out += '+';
    }
    out.append(raw.substr(pos, kWrapWidth));
  }
}

void Wrap(const char* raw, std::string& out) { Wrap(std::string_view(raw ? raw : ""), out); }

std::string Format(uint32_t sequence, const Entries& entries) {
  std::string out = StrFormatC("%u", sequence);
  out += kLineEnd;
  std::string wrapped;
  // Entries come out in map order, the byte order of the upper-case names. An empty raw value
  // writes only the name, which Parse reads back as a key.
  for (const auto& [name, raw] : entries) {
    Encode(std::string_view(name), out);
    if (!raw.empty()) {
      out += " = ";
      Wrap(std::string_view(raw), wrapped);
      out += wrapped;
    }
    out += kLineEnd;
  }
  out += "~";
  out += kLineEnd;
  return out;
}

ParseResult Parse(const std::string& text, uint32_t& sequence, Entries& entries) {
  entries.clear();
  sequence = 0;
  size_t pos = 0;
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  // Text made only of white space is not empty, so it counts as Corrupt rather than Empty.
  if (pos == text.size() || text[pos] < '0' || text[pos] > '9')
    return text.empty() ? ParseResult::Empty : ParseResult::Corrupt;
  uint32_t seq = 0;
  // Digits accumulate in 32 bits and wrap on overflow rather than failing.
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
    seq = seq * 10 + static_cast<uint32_t>(text[pos++] - '0');
  // The number stands on a line of its own: digits run into other bytes
  // are no sequence number.
  if (pos < text.size() && !IsSpace(text[pos])) return ParseResult::Corrupt;
  sequence = seq;
  while (pos < text.size() && IsSpace(text[pos])) ++pos;

  std::string entry;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = (nl == std::string::npos) ? text.size() : nl;
    std::string line = text.substr(pos, end - pos);
    pos = (nl == std::string::npos) ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // The end line stops parsing, so anything after it is ignored.
    if (line[0] == '~') break;
    if (line[0] == '"')
      entry = line;
    else if (line[0] == '+')
      entry.append(line, 1, std::string::npos);
    // When the next line begins with "+", the entry is still growing and is not taken yet. A "+"
    // line with no entry before it leaves text without a leading quote, which is never taken.
    if (pos < text.size() && text[pos] == '+') continue;
    if (!entry.empty() && entry[0] == '"') {
      TakeEntry(entry, entries);
      entry.clear();
    }
  }
  return ParseResult::Ok;
}

}  // namespace tw::hivetext
