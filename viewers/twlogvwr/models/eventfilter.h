// EventFilter: which lines of a log are shown: the type flags ("All",
// "Info", "Warning", "Error", "I/O", "System") and a filter text, found
// anywhere in the line without regard to case, or with "!" in front, lines
// without it. FilteredLines applies it to a LogFile and carries on with the
// lines appended later.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "eventlogreader.h"

class LogFile;

// The type flags, one bit each.
enum class TypeFlag : unsigned { All = 1, Info = 2, Warning = 4, Error = 8, IO = 16, System = 32 };
inline constexpr unsigned kAllTypeFlags = 63;

// The two bytes of a text a search tests first: the rarest in log text.
struct NoCaseKeys {
  size_t first = 0, second = 0;
};
NoCaseKeys RareBytes(std::string_view lowerSought);

class EventFilter {
 public:
  EventFilter() = default;
  EventFilter(unsigned flags, std::string text);

  unsigned flags() const { return m_flags; }
  bool flag(TypeFlag f) const { return (m_flags & static_cast<unsigned>(f)) != 0; }
  void SetFlag(TypeFlag f, bool on);
  void SetFlags(unsigned flags) { m_flags = flags & kAllTypeFlags; }
  const std::string& text() const { return m_text; }
  void SetText(const std::string& text);

  // Whether any line is hidden: a text, or "All" off with a type off.
  bool Needed() const;
  // The wildcard pattern of the text: "!" kept in front, "*" around.
  const std::string& pattern() const { return m_pattern; }
  // Whether a line (without its line end) passes.
  bool Passes(std::string_view line) const;
  // Whether a level letter passes the type flags.
  bool TypePasses(char letter) const;

 private:
  friend class FilteredLines;
  void Build();
  bool TextMatches(std::string_view line) const;

  unsigned m_flags = kAllTypeFlags;
  std::string m_text;
  std::string m_pattern;
  // A text without wildcard characters is sought as it stands.
  bool m_literal = true;
  bool m_negated = false;
  std::string m_sought;  // the literal text, lower case
  NoCaseKeys m_keys;
};

// Finds a text in bytes without regard to ASCII case; npos when absent.
size_t FindNoCase(std::string_view text, std::string_view lowerSought);
size_t FindNoCase(std::string_view text, std::string_view lowerSought, NoCaseKeys keys);

// The numbers of the lines of a LogFile that pass a filter, found in
// passes over what the file has indexed since the last one.
class FilteredLines {
 public:
  void Reset(const EventFilter& filter);
  // Filters the lines indexed since the last call; gives how many passed.
  size_t Continue(const LogFile& file);
  size_t size() const { return m_lines.size(); }
  size_t operator[](size_t row) const { return m_lines[row]; }
  // The row of the first passing line at or after line (size() if none).
  size_t RowAtOrAfter(size_t line) const;
  size_t linesDone() const { return m_done; }

 private:
  EventFilter m_filter;
  std::vector<uint32_t> m_lines;
  size_t m_done = 0;  // lines of the file filtered
};
