// The table of the filter's script functions with their argument letters,
// and its registration with the rule-script engine.
#include "scriptfunctions_table.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "eventlog.h"
#include "scriptfunctions.h"

namespace {

// Argument letters: 'i' an integer slot, 's' a text slot.
#define PREDICATE(name, args) {#name, kScriptPredicate, args, &name, nullptr}
#define INTEGER(name, args) {#name, kScriptInteger, args, &name, nullptr}
#define PROCEDURE(name, args) {#name, kScriptProcedure, args, &name, nullptr}
#define TEXT(name, args) {#name, kScriptText, args, nullptr, &name}

const ScriptFunctionInfo kScriptFunctions[] = {
    PROCEDURE(ISSPAM, ""),
    PROCEDURE(ISOK, ""),
    PROCEDURE(STOPCHECKING, ""),
    INTEGER(GETRULERATING, ""),
    PROCEDURE(SETRULERATING, "i"),
    PROCEDURE(ADDDECISIONDETAILS, "s"),
    PROCEDURE(SETUSERMACRO, "is"),
    PREDICATE(WILDCARDMATCH, "ss"),
    TEXT(PARSEADDRESS, "s"),
    PREDICATE(ISVALIDDATE, "s"),
    INTEGER(MAXWHITESPACERUN, "s"),
    INTEGER(MESSAGESIZE, ""),
    PREDICATE(HEADERFIELDEXISTS, "s"),
    TEXT(HEADERFIELDVALUE, "s"),
    INTEGER(GETHEADERFIELDCOUNT, ""),
    TEXT(GETHEADERFIELDNAME, "i"),
    TEXT(GETHEADERFIELDVALUE, "i"),
    TEXT(GETFIRSTADDRESS, "s"),
    TEXT(GETNEXTADDRESS, ""),
    INTEGER(GETMSGSEGMENTCOUNT, ""),
    PREDICATE(SELECTMSGSEGMENT, "i"),
    PREDICATE(WILDCARDMATCHHEADER, "s"),
    PREDICATE(WILDCARDMATCHBODY, "s"),
    PREDICATE(WILDCARDMATCHRAWBODY, "s"),
    PREDICATE(MATCHESLISTITEM, "ss"),
    PREDICATE(HEADERMATCHESLISTITEM, "s"),
    PREDICATE(BODYMATCHESLISTITEM, "s"),
    INTEGER(COUNTHEADERPATTERNLISTHITS, "s"),
    INTEGER(COUNTBODYPATTERNLISTHITS, "s"),
    PREDICATE(FINDWORDINSTRING, "ss"),
    PREDICATE(FINDWORDINHEADER, "s"),
    PREDICATE(FINDWORDINBODY, "s"),
    INTEGER(COUNTHEADERWORDLISTHITS, "s"),
    INTEGER(COUNTBODYWORDLISTHITS, "s"),
    INTEGER(COUNTHEADERWORDINSTANCES, "s"),
    INTEGER(COUNTBODYWORDINSTANCES, "s"),
    // FILECLOSE answers 1 or 0, not -1: an integer, so that scripts
    // compare it (FileClose(h%) = 1) instead of trusting it as a truth.
    INTEGER(FILEOPEN, "ssi"),
    INTEGER(FILECLOSE, "i"),
    PREDICATE(ISINFECTED, ""),
    PROCEDURE(LOGEVENT, "s"),
};

#undef PREDICATE
#undef INTEGER
#undef PROCEDURE
#undef TEXT

}  // namespace

extern "C" void FreeString(char* text) {
  if (text) std::free(text);
}

std::span<const ScriptFunctionInfo> ScriptFunctionTable() { return kScriptFunctions; }

bool RegisterFilterScriptFunctions() {
  return RegisterScriptFunctions(kScriptFunctions, static_cast<int>(std::size(kScriptFunctions)), &FreeString);
}

namespace {

// Whether text holds one of names as a word of its own (any case).
bool HoldsFunctionName(std::string_view text, std::span<const std::string_view> names) {
  auto wordChar = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::string word;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && wordChar(text[i])) {
      char c = text[i];
      word += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      continue;
    }
    if (!word.empty() && std::find(names.begin(), names.end(), word) != names.end()) return true;
    word.clear();
  }
  return false;
}

}  // namespace

bool ScriptReadsBody(std::string_view text) {
  // The script functions that complete a header-only message before they
  // answer (MessageInfo::EnsureLoaded; the virus scan, Filter::IsInfected,
  // too).
  static constexpr std::string_view kBodyFunctions[] = {
      "GETMSGSEGMENTCOUNT",    "SELECTMSGSEGMENT",        "WILDCARDMATCHBODY",
      "WILDCARDMATCHRAWBODY",  "BODYMATCHESLISTITEM",     "COUNTBODYPATTERNLISTHITS",
      "FINDWORDINBODY",        "COUNTBODYWORDLISTHITS",   "COUNTBODYWORDINSTANCES",
      "ISINFECTED",
  };
  return HoldsFunctionName(text, kBodyFunctions);
}

bool ScriptScansForViruses(std::string_view text) {
  static constexpr std::string_view kScanFunctions[] = {"ISINFECTED"};
  return HoldsFunctionName(text, kScanFunctions);
}

bool ScriptOpensFiles(std::string_view text) {
  static constexpr std::string_view kFileFunctions[] = {"FILEOPEN", "FILECLOSE"};
  return HoldsFunctionName(text, kFileFunctions);
}
