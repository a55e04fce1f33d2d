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
#include <string>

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
