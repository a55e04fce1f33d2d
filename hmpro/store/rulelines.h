// Rule-file lines of the ".jqr" rule files: rules between a "#rule" line
// and an "#endrule" line.
//
//   #rule "Name with %22escapes%22" 70
//   <script lines>
//   #endrule
//
// Lines outside rules are comments. The weight (0-100, else 50) is
// optional; the editors keep weights in "/PRIORITY" instead.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "linereader.h"

// Weight of a rule whose "#rule" line gives none, or one outside 0-100.
inline constexpr int kDefaultRuleWeight = 50;

// Decodes the "%" escapes of a rule name in place: "%" and the two
// characters after it become the byte of their leading hex digits, or
// "x" when the first is no hex digit. A "%" with fewer than two characters
// after it stays as it is.
void UnescapeName(char* name);
std::string UnescapeName(const std::string& name);

// Whether a line starts a rule: its first token is "#rule" (any letter
// case). When it does, name is the decoded name (from the quoted text; a
// name without its closing quote runs to the line's end) and weight the
// weight (0-100, else 50); false also when the line names no rule.
bool ReadRuleStart(const std::string& line, std::string& name, int& weight);
// Whether a line's first token is "#endrule" (any letter case).
bool IsRuleEnd(const std::string& line);

// Position after the line's first token when that token is `word` (lower
// case; the line's token in any letter case); npos otherwise.
size_t AfterFirstToken(const std::string& line, const char* word);
// Name and weight of a "#rule" line, read from pos (after the "#rule"
// token); the weight is the default without the name's closing quote.
// False, weight untouched, when the line holds no name.
bool ReadRuleLine(const std::string& line, size_t pos, std::string& name, int& weight);

// Editors on other systems start a UTF-8 file with a byte-order mark; the
// rule language does not know it. Every reader of rule files takes their
// lines through RuleFileReader or SplitRuleFile, so the mark never hides
// the first line's "#rule" from one reader and not from another.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Removes the byte-order mark text begins with; whether there was one.
bool SkipByteOrderMark(std::string& text);

// The lines of an open rules file, each with its line end; a byte-order
// mark at the start of the file is not part of the first line.
class RuleFileReader {
 public:
  explicit RuleFileReader(FILE* file) : m_input(file) {}
  // The next line; false at the end of the file or on a read error.
  bool Next(std::string& line);

 private:
  tw::LineReader m_input;
  bool m_first = true;
};

// A rules file's text as lines, each with its line end (the last may have
// none). `mark` holds the byte-order mark the text began with (else it is
// empty); it is no part of the first line, and Join puts it back, so a
// rewrite keeps every byte outside what it changed.
struct RuleFileLines {
  std::string mark;
  std::vector<std::string> lines;
  std::string Join() const;
};
RuleFileLines SplitRuleFile(const std::string& text);
