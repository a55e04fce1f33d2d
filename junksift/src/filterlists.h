// Pattern lists and word lists of the rules folder, and the matching and
// counting operations the script functions build on.
//
// A pattern list "<name>.lst" (the user's) or else "<name>.sls" (shipped):
// one wildcard pattern per line, leading white space skipped, blank lines
// skipped, trailing blanks kept, file order kept, lines over
// kMaxPatternLength refused. A word list "<name>.wrd"
// or else "<name>.swd": words separated by blanks, tabs and line ends,
// held in upper case, words over 40 characters ignored. Lines are read
// whole, however long.
//
// Each list is read once per configuration load into PatternListCache or
// WordListCache (filterconfig.h). A user file that exists hides the
// shipped one, also while it is locked: a locked file is tried again
// (kListOpenTries times, kListOpenIntervalMs apart); a list that exists
// under neither name is not waited for, and is not looked for again for
// kMissingListRecheckMs.
//
// Detail lines go to the sink given; they never hold CR or LF.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "filterconfig.h"

class ChunkWords;
class MessageInfo;

inline constexpr int kListOpenTries = 100;
inline constexpr int kListOpenIntervalMs = 50;
inline constexpr int kMissingListRecheckMs = 5000;

using DetailsSink = std::function<void(const std::string&)>;

// The cached list, loaded first when needed; null when it cannot be read.
// Names compare without regard to case; a name that would leave the rules
// folder is refused (null).
std::shared_ptr<const PatternList> LoadPatternList(const std::string& name);
std::shared_ptr<const WordList> LoadWordList(const std::string& name);

// Longest pattern a pattern list holds (1 MiB, far beyond any header
// value a list is made of): a longer line is refused with a warning that
// names the list file and the line.
inline constexpr size_t kMaxPatternLength = size_t(1) << 20;

// The list formats, read from an open file; path names the file in the
// warnings.
PatternList ReadPatternList(FILE* file, const std::string& path = "(list)");
WordList ReadWordList(FILE* file);

// Tests: the retries for a locked file, and forgetting which lists were
// missing.
void SetListOpenRetries(int tries, int intervalMs);
void ForgetMissingLists();

// Text with CR, LF and other control characters turned into blanks, for
// detail lines (they become header continuation lines).
std::string DetailText(const std::string& text);

// Whether the text matches a pattern of the list; the first match adds
// "Pattern '%s' from list '%s' matched '%s'".
bool MatchesListItem(MessageInfo& view, const std::string& list, const char* text, const DetailsSink& details);
// 1 when a blank-separated word of the text, upper-cased, is in the word
// list; no detail line.
int FindWordInString(MessageInfo& view, const std::string& list, const char* text);

// The patterns of the list against the selected part's raw header text or
// decoded body. The first match adds "Pattern '%s' from list '%s' matched
// header" ("... body"); the counts try every pattern and add a line per
// match.
bool HeaderMatchesListItem(MessageInfo& view, const std::string& list, const DetailsSink& details);
bool BodyMatchesListItem(MessageInfo& view, const std::string& list, const DetailsSink& details);
int CountHeaderPatternListHits(MessageInfo& view, const std::string& list, const DetailsSink& details);
int CountBodyPatternListHits(MessageInfo& view, const std::string& list, const DetailsSink& details);

// The word list against the selected part's header or body words.
int FindWordInHeader(MessageInfo& view, const std::string& list, const DetailsSink& details);
int FindWordInBody(MessageInfo& view, const std::string& list, const DetailsSink& details);
int CountHeaderWordListHits(MessageInfo& view, const std::string& list, const DetailsSink& details);
int CountBodyWordListHits(MessageInfo& view, const std::string& list, const DetailsSink& details);

// The common core: the lowest common word in byte order adds "Found '%s'
// from list '%s' in %s" (FindListWord); every common word adds "Found '%s'
// from word list '%s' in %s" (CountListWords). Either side empty: false, 0.
bool FindListWord(const std::string& list, const WordList& listWords, const ChunkWords& words, const char* place,
                  const DetailsSink& details);
int CountListWords(const std::string& list, const WordList& listWords, const ChunkWords& words, const char* place,
                   const DetailsSink& details);
