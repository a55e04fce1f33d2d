// The script functions that examine the message under check, its parts
// and the lists, and the four text tests that need no message. They find
// the message through the calling thread's Filter (filtercontext.h); with
// none they answer false, 0 or no text. Every failure below them ends in
// DebugX and the same answers.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "chunk.h"
#include "eventlog.h"
#include "filtercontext.h"
#include "filterlists.h"
#include "localweekday.h"
#include "mailaddress.h"
#include "maildate.h"
#include "messageinfo.h"
#include "platform/textfmt.h"
#include "scriptfunctions.h"
#include "textcase.h"
#include "utilities.h"

namespace {

// Turns a test result into the script's true and false values, the only two results a predicate
// function hands back to the engine.
int Predicate(bool value) { return value ? kScriptTrue : kScriptFalse; }
// Any nonzero count from a list lookup counts as true: 3 hits gives the same true as 1.
int AsPredicate(int n) { return Predicate(n != 0); }
// Passes the count through unchanged, so that LIST_FUNCTION can take either this or AsPredicate as
// its RESULT.
int AsCount(int n) { return n; }

// The no-text answer of every text function: null, and a length of 0 when the engine supplied a
// length slot.
char* NoText(int* length) {
  if (length) *length = 0;
  return nullptr;
}

// A malloc'd copy for the engine (which frees it with FreeString).
char* Text(int* length, const std::string& text) {
  // One byte beyond the text for the closing NUL, which the length leaves out: "abc" gives a
  // 4-byte block and a length of 3. If malloc fails, the answer is no text.
  char* block = static_cast<char*>(std::malloc(text.size() + 1));
  if (!block) return NoText(length);
  std::memcpy(block, text.data(), text.size());
  block[text.size()] = '\0';
  if (length) *length = static_cast<int>(text.size());
  return block;
}

// An absent value (a missing field, no selected part) gives null, but a field present with an
// empty value gives a one-byte block of length 0.
char* Text(int* length, const std::optional<std::string>& text) {
  return text ? Text(length, *text) : NoText(length);
}

// Adapts AddDecisionDetails to the DetailsSink type, so that the list lookups below can add lines
// to the decision details.
void Details(const std::string& line) { AddDecisionDetails(line); }

const DetailsSink kDetails = &Details;

// A fixed set of six bytes, the same whatever the locale.
bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool WildcardMatchText(const char* text, const char* pattern) {
  return ::WildcardMatch(const_cast<char*>(text), pattern, nullptr);
}

// The value of the named field of the selected part; none when absent.
std::optional<std::string> FieldValue(MessageInfo& view, const char* name) {
  // The field name is upper-cased before the lookup. A missing selected part is answered as a
  // missing field.
  Chunk* part = view.OpenSelectedPart();
  std::string value;
  if (!part || !part->HeaderValue(view.PartSource(), tw::UpperCopy(name), value)) return std::nullopt;
  return value;
}

// "Mon, 15 Dec 2003 10:20:30 +0000", "15-Dec-2003 10:20": a day of the
// month, a separator, a month name, a separator, a year from 1970, the
// hour and minute (seconds optional), read as local time; a day name must
// be that day's.
bool IsValidMailDate(const char* text) {
  while (*text && IsWhiteSpace(*text)) ++text;
  // Fewer than four bytes cannot hold "Mon," and would leave text[3] beyond the string.
  if (std::strlen(text) < 4) return false;
  const char* dayName = nullptr;
  // A comma in the fourth place marks a three-letter day name. dayName keeps where it starts, and
  // text moves past the name, the comma and any blanks.
  if (text[3] == ',') {
    dayName = text;
    text += 4;
    while (*text && IsWhiteSpace(*text)) ++text;
  }
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  char sep1 = 0, sep2 = 0;
  // The month word is read by %[^- ], which can take at most the rest of the text, so a buffer
  // that long plus a NUL cannot overflow.
  std::vector<char> month(std::strlen(text) + 1, '\0');
  // "15 Dec 2003 10:20:30 +0000" reads day 15, ' ', "Dec", ' ', 2003, 10, 20, 30: eight fields.
  // "15-Dec-2003 10:20" reads seven. Each %c takes any single byte, so a separator is not checked.
  int read = tw::ScanC(text, "%d%c%[^- ]%c%d %d:%d:%d", &day, &sep1, month.data(), &sep2, &year, &hour, &minute,
                       &second);
  // Every field but the seconds is required.
  if (read < 7) return false;
  if (read < 8) second = 0;
  // The month index becomes tm_mon, which counts from 0. A negative index means an unknown month
  // name.
  int monthIndex = getm(month.data());
  if (monthIndex < 0 || year < 1970) return false;
  struct tm fields {};
  fields.tm_year = year - 1900;
  fields.tm_mon = monthIndex;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // A tm_isdst of -1 leaves it to the time library to decide whether daylight saving applies at
  // that local time.
  fields.tm_isdst = -1;
  int weekday = 0;
  if (!tw::LocalWeekday(fields, weekday)) return false;
  if (dayName) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    // Keeps the weekday within kDays before indexing it.
    if (weekday < 0 || weekday > 6) return false;
    std::string given(dayName, 3), expected(kDays[weekday]);
    // Both sides are upper-cased, so "mon," and "MON," both match a Monday.
    stringUpper(given);
    stringUpper(expected);
    if (given != expected) return false;
  }
  return true;
}

}  // namespace

// The catch-all of every script function: a failure is reported with the
// caller's line and gives the fallback (for text functions NoText, which
// has already set the length to 0).
template <class T, class Fn>
T Guarded(int line, T fallback, Fn body) {
  // The fallback is computed by the caller before body runs, so for text functions the length is
  // already 0 unless body sets it again.
  try {
    return body();
  } catch (...) {
    DebugX("scriptfunctions", line);
  }
  // Reached only after an exception was caught.
  return fallback;
}

extern "C" {

int SETUSERMACRO(const ScriptArg* args) {
  // A procedure: the answer is 0 whatever happens, including a null text or no message.
  return Guarded<int>(__LINE__, 0, [&]() -> int {
    const char* text = args[1].s;
    MessageInfo* view = CurrentMessageInfo();
    if (!text || !view) return 0;
    // Templates put the macro into the Subject line: no line breaks.
    view->SetUserMacro(args[0].i, DetailText(text));
    return 0;
  });
}

int WILDCARDMATCH(const ScriptArg* args) {
  return Guarded<int>(__LINE__, kScriptFalse, [&]() -> int {
    const char* text = args[0].s;
    const char* pattern = args[1].s;
    // A null text or pattern answers false rather than raising an error.
    if (!text || !pattern) return kScriptFalse;
    return Predicate(WildcardMatchText(text, pattern));
  });
}

char* PARSEADDRESS(int* length, const ScriptArg* args) {
  return Guarded<char*>(__LINE__, NoText(length), [&]() -> char* {
    const char* text = args[0].s;
    if (!text) return NoText(length);
    // ParseAddress reads the value and never writes it: no copy.
    std::string address;
    ParseAddress(const_cast<char*>(text), address);
    // An address that parses to nothing gives null rather than an empty block.
    return address.empty() ? NoText(length) : Text(length, address);
  });
}

int ISVALIDDATE(const ScriptArg* args) {
  return Guarded<int>(__LINE__, kScriptFalse, [&]() -> int {
    const char* text = args[0].s;
    return text ? Predicate(IsValidMailDate(text)) : kScriptFalse;
  });
}

int MAXWHITESPACERUN(const ScriptArg* args) {
  return Guarded<int>(__LINE__, 0, [&]() -> int {
    const char* text = args[0].s;
    if (!text) return 0;
    // run is the length of the current stretch of whitespace and resets at each other byte. "a
    // \t\nb  c" gives 3.
    int longest = 0, run = 0;
    for (const char* p = text; *p; ++p) {
      run = IsWhiteSpace(*p) ? run + 1 : 0;
      if (run > longest) longest = run;
    }
    return longest;
  });
}

int MESSAGESIZE(const ScriptArg*) {
  return Guarded<int>(__LINE__, 0, [&]() -> int {
    MessageInfo* view = CurrentMessageInfo();
    // The size is read only after reopening the view on its own descriptor. A failed open answers
    // 0, the same as an empty message.
    if (!view || !view->Open(view->Descriptor())) return 0;
    return view->MessageSize();
  });
}

int HEADERFIELDEXISTS(const ScriptArg* args) {
  return Guarded<int>(__LINE__, kScriptFalse, [&]() -> int {
    const char* name = args[0].s;
    MessageInfo* view = CurrentMessageInfo();
    if (!name || !view) return kScriptFalse;
    // A field that is present with an empty value still exists.
    return Predicate(FieldValue(*view, name).has_value());
  });
}

char* HEADERFIELDVALUE(int* length, const ScriptArg* args) {
  return Guarded<char*>(__LINE__, NoText(length), [&]() -> char* {
    const char* name = args[0].s;
    MessageInfo* view = CurrentMessageInfo();
    if (!name || !view) return NoText(length);
    // Every rule's prelude asks for the same fields: once the selected
    // part's header is parsed the value is copied from it directly.
    Chunk* part = view->OpenSelectedPart();
    if (!part) return NoText(length);
    if (part->HeaderParsed()) {
      auto it = part->Headers().find(tw::UpperCopy(name));
      // The parsed headers are looked up by the upper-cased name. An unparsed header goes through
      // FieldValue instead.
      return it == part->Headers().end() ? NoText(length) : Text(length, it->second);
    }
    return Text(length, FieldValue(*view, name));
  });
}

int GETHEADERFIELDCOUNT(const ScriptArg*) {
  return Guarded<int>(__LINE__, 0, [&]() -> int {
    MessageInfo* view = CurrentMessageInfo();
    Chunk* part = view ? view->OpenSelectedPart() : nullptr;
    if (!part) return 0;
    // Parses the header before counting, so the count does not depend on whether any earlier call
    // parsed it.
    part->ParseHeader(view->PartSource());
    return static_cast<int>(part->HeaderFieldCount());
  });
}

char* GETHEADERFIELDNAME(int* length, const ScriptArg* args) {
  return Guarded<char*>(__LINE__, NoText(length), [&]() -> char* {
    int index = args[0].i;
    MessageInfo* view = CurrentMessageInfo();
    // Field indexes count from 1. An index of 0 or less gives no text without opening the part.
    Chunk* part = index >= 1 && view ? view->OpenSelectedPart() : nullptr;
    std::string name;
    if (!part || !part->HeaderFieldName(view->PartSource(), index, name)) return NoText(length);
    return Text(length, name);
  });
}

char* GETHEADERFIELDVALUE(int* length, const ScriptArg* args) {
  return Guarded<char*>(__LINE__, NoText(length), [&]() -> char* {
    int index = args[0].i;
    MessageInfo* view = CurrentMessageInfo();
    // Indexes count from 1, as in GETHEADERFIELDNAME.
    Chunk* part = index >= 1 && view ? view->OpenSelectedPart() : nullptr;
    std::string value;
    if (!part || !part->HeaderFieldValue(view->PartSource(), index, value)) return NoText(length);
    return Text(length, value);
  });
}

char* GETFIRSTADDRESS(int* length, const ScriptArg* args) {
  return Guarded<char*>(__LINE__, NoText(length), [&]() -> char* {
    const char* name = args[0].s;
    MessageInfo* view = CurrentMessageInfo();
    if (!name || !view) return NoText(length);
    // Restarts the view's address walk, which GETNEXTADDRESS then continues. The walk's state
    // lives in the view, so calls for different fields interleave on one walk.
    view->StartAddresses(FieldValue(*view, name));
    std::string address;
    return view->NextAddress(address) ? Text(length, address) : NoText(length);
  });
}

char* GETNEXTADDRESS(int* length, const ScriptArg*) {
  return Guarded<char*>(__LINE__, NoText(length), [&]() -> char* {
    MessageInfo* view = CurrentMessageInfo();
    std::string address;
    // With no view, or once the walk has given every address, the answer is no text.
    if (!view || !view->NextAddress(address)) return NoText(length);
    return Text(length, address);
  });
}

int GETMSGSEGMENTCOUNT(const ScriptArg*) {
  return Guarded<int>(__LINE__, 0, [&]() -> int {
    MessageInfo* view = CurrentMessageInfo();
    return view ? view->GetSegmentCount() : 0;
  });
}

int SELECTMSGSEGMENT(const ScriptArg* args) {
  return Guarded<int>(__LINE__, kScriptFalse, [&]() -> int {
    MessageInfo* view = CurrentMessageInfo();
    // The part chosen here is the one that later calls reach through OpenSelectedPart, so it
    // changes what the header and field functions read. The part number is handed on as given.
    return view ? Predicate(view->SelectSegment(args[0].i)) : kScriptFalse;
  });
}

int WILDCARDMATCHHEADER(const ScriptArg* args) {
  return Guarded<int>(__LINE__, kScriptFalse, [&]() -> int {
    const char* pattern = args[0].s;
    MessageInfo* view = CurrentMessageInfo();
    Chunk* part = pattern && view ? view->OpenSelectedPart() : nullptr;
    if (!part) return kScriptFalse;
    // The header is parsed before its text is matched, and the view's HeaderIndex for that part is
    // passed along.
    part->ParseHeader(view->PartSource());
    return Predicate(tw::WildcardMatchText(part->HeaderText(), pattern, view->HeaderIndex(*part)));
  });
}

int WILDCARDMATCHBODY(const ScriptArg* args) {
  return Guarded<int>(__LINE__, kScriptFalse, [&]() -> int {
    const char* pattern = args[0].s;
    MessageInfo* view = CurrentMessageInfo();
    return pattern && view ? Predicate(view->WildcardMatchBody(pattern)) : kScriptFalse;
  });
}

int WILDCARDMATCHRAWBODY(const ScriptArg* args) {
  return Guarded<int>(__LINE__, kScriptFalse, [&]() -> int {
    const char* pattern = args[0].s;
    MessageInfo* view = CurrentMessageInfo();
    return pattern && view ? Predicate(view->WildcardMatchRawBody(pattern)) : kScriptFalse;
  });
}

int MATCHESLISTITEM(const ScriptArg* args) {
  return Guarded<int>(__LINE__, kScriptFalse, [&]() -> int {
    const char* list = args[0].s;
    const char* text = args[1].s;
    MessageInfo* view = CurrentMessageInfo();
    if (!list || !text || !view) return kScriptFalse;
    // kDetails lets the lookup add its own lines to the decision details.
    return Predicate(MatchesListItem(*view, list, text, kDetails));
  });
}

// The list functions of one argument, the list name.
#define LIST_FUNCTION(NAME, CALL, RESULT)               \
  int NAME(const ScriptArg* args) {                      \
    return Guarded<int>(__LINE__, 0, [&]() -> int {      \
      const char* list = args[0].s;                      \
      MessageInfo* view = CurrentMessageInfo();          \
      if (!list || !view) return 0;                      \
      return RESULT(CALL(*view, list, kDetails));        \
    });                                                  \
  }

// For each list function, a null list name, no message or a failure answers 0, which is also
// false. The predicate forms turn any hit count into true, and the count forms return the count.
LIST_FUNCTION(HEADERMATCHESLISTITEM, HeaderMatchesListItem, AsPredicate)
LIST_FUNCTION(BODYMATCHESLISTITEM, BodyMatchesListItem, AsPredicate)
LIST_FUNCTION(COUNTHEADERPATTERNLISTHITS, CountHeaderPatternListHits, AsCount)
LIST_FUNCTION(COUNTBODYPATTERNLISTHITS, CountBodyPatternListHits, AsCount)
LIST_FUNCTION(FINDWORDINHEADER, FindWordInHeader, AsPredicate)
LIST_FUNCTION(FINDWORDINBODY, FindWordInBody, AsPredicate)
LIST_FUNCTION(COUNTHEADERWORDLISTHITS, CountHeaderWordListHits, AsCount)
LIST_FUNCTION(COUNTBODYWORDLISTHITS, CountBodyWordListHits, AsCount)

int FINDWORDINSTRING(const ScriptArg* args) {
  return Guarded<int>(__LINE__, kScriptFalse, [&]() -> int {
    const char* list = args[0].s;
    const char* text = args[1].s;
    MessageInfo* view = CurrentMessageInfo();
    if (!list || !text || !view) return kScriptFalse;
    // Unlike the list functions above, FindWordInString is given no details sink, and its nonzero
    // result becomes true.
    return Predicate(FindWordInString(*view, list, text) != 0);
  });
}

int COUNTHEADERWORDINSTANCES(const ScriptArg* args) {
  return Guarded<int>(__LINE__, 0, [&]() -> int {
    const char* word = args[0].s;
    MessageInfo* view = CurrentMessageInfo();
    Chunk* part = word && view ? view->OpenSelectedPart() : nullptr;
    // Counts in the selected part's header, which is reached through OpenSelectedPart.
    return part ? part->HeaderWordCount(view->PartSource(), word) : 0;
  });
}

int COUNTBODYWORDINSTANCES(const ScriptArg* args) {
  return Guarded<int>(__LINE__, 0, [&]() -> int {
    const char* word = args[0].s;
    MessageInfo* view = CurrentMessageInfo();
    // The body count reaches the part through LoadedSelectedPart, where the header count uses
    // OpenSelectedPart. A null word or no part gives 0.
    Chunk* part = word && view ? view->LoadedSelectedPart() : nullptr;
    return part ? part->BodyWordCount(view->PartSource(), word) : 0;
  });
}

}  // extern "C"
