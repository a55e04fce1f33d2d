// Rule files (".jqr", their lines in rulelines.h): reading the rules
// folder's files into the filter's configuration, each rule compiled with
// the include file "junksift.inc" in front.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "registry.h"
#include "rulelines.h"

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
