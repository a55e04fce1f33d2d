// Rule files (".jqr"): rules between a "#rule" line and an "#endrule"
// line, each compiled with the include file "junksift.inc" in front.
//
//   #rule "Name with %22escapes%22" 70
//   <script lines>
//   #endrule
//
// Lines outside rules are comments. The weight (0-100, else 50) is
// optional; the editors keep weights in "/PRIORITY" instead.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "registry.h"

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

// Appends the rules of an open rules file to RuleNames, RuleTexts and
// RuleOrigins (skipping those named in disabledRules, compared exactly)
// and records every rule's weight in RuleWeights. fileName names the file
// in RuleOrigins.
void ParseRulesFile(FILE* file, const std::string& includeText, const std::vector<std::string>& disabledRules,
                    const std::string& fileName = {});

// Reads "junksift.inc", then parses "system.jqr" and "user.jqr" of the
// rules folder. Any of them that is not a regular file (a FIFO, a device,
// a folder) is refused with an error line, never opened for reading.
void ReadRuleFiles(const std::string& rulesFolder, const std::vector<std::string>& disabledRules);

// Puts the weights of the subkey "/PRIORITY" of key "hmpro" over those of
// the rules files.
void ApplyPriorityWeights(eRegKeyType collection);
