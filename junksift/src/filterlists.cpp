// Loading, caching and reading the pattern and word lists, and matching
// and counting their items against a message's header or body.
#include "filterlists.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include "chunk.h"
#include "eventlog.h"
#include "linereader.h"
#include "messageinfo.h"
#include "patternmatcher.h"
#include "platform/fsops.h"
#include "twmutex.h"
#include "utilities.h"

namespace {

using Clock = std::chrono::steady_clock;

// How many times a list file that is busy is tried to open, and how long to wait between tries;
// LoadList reads them with at least one try. SetListOpenRetries changes them from any thread,
// hence atomic.
std::atomic<int> gOpenTries{kListOpenTries};
std::atomic<int> gOpenIntervalMs{kListOpenIntervalMs};
// Lists found under neither name, by kind letter and upper-case name,
// with the time until which they count as missing. Under ListCacheMutex.
std::map<std::string, Clock::time_point> gMissingLists;

// WildcardMatch leaves its text as it is.
// pattern: a list entry (its data() is followed by a NUL).
bool Matches(const std::string& text, std::string_view pattern) {
  return ::WildcardMatch(const_cast<char*>(text.c_str()), pattern.data(), nullptr);
}

// NUL counts as a separator too, so a word in a line that holds a NUL ends there.
bool IsWordSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

// A list file open for reading while writers are kept out.
class ListFile {
 public:
  // Missing means give up on this path (it is remembered as missing); Busy means the file is there
  // but could not be opened, locked or read now, so LoadList tries again.
  enum State { Opened, Missing, Busy };

  ListFile() = default;
  ~ListFile() { Close(); }
  ListFile(const ListFile&) = delete;
  ListFile& operator=(const ListFile&) = delete;

  // Any file held before is closed first. A descriptor that fails to open counts as Missing only
  // when the file does not exist; every other failure is Busy and will be retried. Once fdopen
  // succeeds the FILE owns the descriptor, so it is released from the UniqueFd to keep it from
  // being closed twice.
  State Open(const std::string& path) {
    Close();
    tw::RegularOpen how = tw::RegularOpen::Failed;
    tw::UniqueFd fd = tw::OpenRegularFile(path.c_str(), O_RDONLY, 0, &how);
    if (how == tw::RegularOpen::NotRegular) {
      // A FIFO, folder or device of that name is no list, and never read.
      CEventLog().LogEvent(LOG_WARNING, "List file %s refused, it is not a regular file", path.c_str());
      return Missing;
    }
    if (!fd.valid()) return how == tw::RegularOpen::Missing ? Missing : Busy;
    FILE* file = ::fdopen(fd.get(), "rb");
    if (!file) return Busy;
    fd.release();
    if (!m_lock.Acquire(fileno(file), tw::FileLock::Shared, 1, 0)) {
      std::fclose(file);
      return Busy;
    }
    m_file = file;
    m_path = path;
    return Opened;
  }
  // Called by Open and the destructor, so it must do nothing harmful when no file is open; the
  // lock goes before the file it was taken on.
  void Close() {
    m_lock.Release();
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
  }
  FILE* get() const { return m_file; }
  const std::string& path() const { return m_path; }

 private:
  FILE* m_file = nullptr;
  tw::FileLock m_lock;
  std::string m_path;
};

// The file of a list whose name differs from the one asked for only in
// letter case (list names ignore case, the file system does not); the
// path as given when there is none.
std::string CaseInsensitivePath(const std::string& path) {
  // Without a slash there is no folder to search. Example: "/lists/Spam.lst" asked while the
  // folder holds "SPAM.LST" gives "/lists/SPAM.LST"; if several names differ only in case, the
  // first readdir returns wins. An unreadable folder gives the path unchanged.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  std::string folder = path.substr(0, slash), name = path.substr(slash + 1);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return path;
  std::string found = path;
  while (dirent* entry = ::readdir(dir)) {
    if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
      found = folder + "/" + entry->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// Opens the user file, or the shipped one when there is no user file; an
// exact name is looked for first, then one in another letter case.
ListFile::State OpenListFile(ListFile& file, const std::string& userPath, const std::string& systemPath) {
  // Order: user file by exact name, user file in another case, then the same for the shipped file.
  // A Busy user file is returned at once, so the shipped file is only used when no user file
  // exists at all.
  for (const std::string& path : {userPath, systemPath}) {
    ListFile::State state = file.Open(path);
    if (state == ListFile::Missing) {
      std::string other = CaseInsensitivePath(path);
      if (other != path) state = file.Open(other);
    }
    if (state != ListFile::Missing) return state;
  }
  return ListFile::Missing;
}

template <class List>
std::shared_ptr<const List> LoadList(const std::string& name, const char* kind, const char* userExtension,
                                     const char* systemExtension,
                                     std::map<std::string, std::shared_ptr<const List>>& cache,
                                     List (*read)(FILE*, const std::string&)) {
  // Cache keys are upper-case, so "spam" and "Spam" share one entry. The missing key carries the
  // kind letter, e.g. "P:SPAM" and "W:SPAM", so a pattern list and a word list of one name are
  // tracked apart.
  std::string upper = name;
  stringUpper(upper);
  std::string missingKey = std::string(kind) + ":" + upper;
  {
    TWLock lock(ListCacheMutex);
    auto hit = cache.find(upper);
    if (hit != cache.end()) return hit->second;
    // Until its time runs out a missing list returns null without touching the disk; after that
    // the entry is erased and the files are looked for again.
    auto missing = gMissingLists.find(missingKey);
    if (missing != gMissingLists.end()) {
      if (Clock::now() < missing->second) return nullptr;
      gMissingLists.erase(missing);
    }
  }
  auto rememberMissing = [&] {
    TWLock lock(ListCacheMutex);
    gMissingLists[missingKey] = Clock::now() + std::chrono::milliseconds(kMissingListRecheckMs);
  };
  std::string userPath, systemPath;
  // Both names must be accepted. A refused name is remembered as missing too, so the warning is
  // logged at most once per recheck period rather than on every rule call.
  if (!ListFilePath(name, userExtension, userPath) || !ListFilePath(name, systemExtension, systemPath)) {
    CEventLog().LogEvent(LOG_WARNING, "List name '%s' refused", DetailText(name).c_str());
    rememberMissing();
    return nullptr;
  }
  // The file is read without the lock: another thread may read the same
  // list meanwhile, and the first one stored is kept.
  int tries = std::max(1, gOpenTries.load());
  // Example: 3 tries at 100 ms open at most three times with two 100 ms sleeps between; there is
  // no sleep after the last try. A list busy on every try is logged and returns null but is not
  // remembered as missing, so the next call tries again.
  for (int attempt = 1; attempt <= tries; ++attempt) {
    ListFile file;
    ListFile::State state = OpenListFile(file, userPath, systemPath);
    if (state == ListFile::Opened) {
      // Read outside the lock; emplace keeps an entry another thread stored meanwhile and returns
      // that one, so every caller ends up sharing the same list object.
      auto list = std::make_shared<const List>(read(file.get(), file.path()));
      file.Close();
      TWLock lock(ListCacheMutex);
      return cache.emplace(upper, std::move(list)).first->second;
    }
    if (state == ListFile::Missing) {
      rememberMissing();
      return nullptr;
    }
    if (attempt < tries) tw::SleepMs(gOpenIntervalMs.load());
  }
  CEventLog().LogEvent(LOG_WARNING, "Unable to read list %s", userPath.c_str());
  return nullptr;
}

// Details are optional; DetailText keeps a list entry or message text with line breaks off its own
// line.
void AddDetail(const DetailsSink& details, const std::string& text) {
  if (details) details(DetailText(text));
}

// Patterns of the list against the header text (header) or the decoded
// body; stops at the first match unless counting.
int PatternHits(MessageInfo& view, const std::string& listName, bool header, bool count,
                const DetailsSink& details) {
  // A list that is missing or empty gives 0 before the part is opened. The header uses the part as
  // opened, the body the part as loaded, whose decoded body may be absent and leave text null.
  auto list = LoadPatternList(listName);
  if (!list || list->empty()) return 0;
  Chunk* part = header ? view.OpenSelectedPart() : view.LoadedSelectedPart();
  if (!part) return 0;
  ChunkSource source = view.PartSource();
  // The text each entry is matched against: the "*literal*" entries are
  // found in one pass over it, the others asked one by one.
  const char* text = nullptr;
  if (header) {
    part->ParseHeader(source);
    text = part->HeaderText().c_str();
  } else {
    part->DecodeBody(source);
    if (const std::string* body = part->DecodedBody()) text = body->c_str();
  }
  auto matcher = MatcherFor(list);
  auto wildcard = [&](std::string_view pattern) {
    return header ? Matches(part->HeaderText(), pattern) : part->WildcardMatchBody(source, pattern.data());
  };
  auto hit = [&](std::string_view pattern) {
    AddDetail(details, "Pattern '" + std::string(pattern) + "' from list '" + listName + "' matched " +
                           (header ? "header" : "body"));
  };
  return matcher->Hits(text, count, wildcard, hit);
}

// The word list against the part's header or body words.
int WordHits(MessageInfo& view, const std::string& listName, bool header, bool count, const DetailsSink& details) {
  auto list = LoadWordList(listName);
  if (!list || list->empty()) return 0;
  // The header's words are counted once and then all looked at; the body's words are asked for
  // with the list in hand, `chosen` holding what that call picks.
  Chunk* part = header ? view.OpenSelectedPart() : view.LoadedSelectedPart();
  if (!part) return 0;
  const char* place = header ? "header" : "body";
  if (header) {
    part->CountHeaderWords(view.PartSource());
    const ChunkWords& words = part->HeaderWords();
    return count ? CountListWords(listName, *list, words, place, details)
                 : FindListWord(listName, *list, words, place, details);
  }
  ChunkWords chosen;
  const ChunkWords& words = part->BodyWordsAmong(view.PartSource(), *list, chosen);
  return count ? CountListWords(listName, *list, words, place, details)
               : FindListWord(listName, *list, words, place, details);
}

// Any exception from a list operation is logged through DebugX and becomes 0, so a script function
// sees "no hit" rather than an exception.
template <class Fn>
int Guarded(Fn fn) {
  try {
    return fn();
  } catch (...) {
    DebugX("filter", __LINE__);
  }
  return 0;
}

}  // namespace

// Pattern lists: user files end in ".lst", shipped ones in ".sls". An exception returns null, as a
// missing list does.
std::shared_ptr<const PatternList> LoadPatternList(const std::string& name) {
  try {
    return LoadList<PatternList>(name, "P", "lst", "sls", PatternListCache, &ReadPatternList);
  } catch (...) {
    DebugX("filter", __LINE__);
  }
  return nullptr;
}

// Word lists: user ".wrd", shipped ".swd"; the lambda fits ReadWordList to the reader signature
// LoadList wants, dropping the path.
std::shared_ptr<const WordList> LoadWordList(const std::string& name) {
  try {
    return LoadList<WordList>(name, "W", "wrd", "swd", WordListCache,
                              [](FILE* file, const std::string&) { return ReadWordList(file); });
  } catch (...) {
    DebugX("filter", __LINE__);
  }
  return nullptr;
}

PatternList ReadPatternList(FILE* file, const std::string& path) {
  // The whole file at once, then its lines: a big list reads at the speed
  // of the disk, and its entries stay where they were read (each line end
  // becomes the entry's NUL).
  std::string text;
  // Reserving the file size plus one lets the whole file go into the string without regrowing,
  // with room for the terminating NUL.
  struct stat st {};
  if (::fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    text.reserve(static_cast<size_t>(st.st_size) + 1);
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) text.append(buf, n);
  // The LF count plus one bounds the number of entries, the last line possibly having no LF.
  size_t lines = 0;
  for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '\n', text.data() + text.size() - p)));
       ++p)
    ++lines;
  std::vector<PatternList::Span> spans;
  spans.reserve(lines + 1);
  size_t pos = 0;
  // lineNumber counts every line, blank and refused ones too, so logged line numbers match the
  // file. Example: "  *cheap*\r\n" at offset 40 drops the CR, skips two spaces and stores span
  // {42, 7}.
  for (int lineNumber = 1; pos < text.size(); ++lineNumber) {
    // A line ends at its LF (a CR alone does not end it).
    size_t end = text.find('\n', pos);
    size_t next = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos) end = text.size();
    if (end > pos && text[end - 1] == '\r') --end;
    std::string_view line(text.data() + pos, end - pos);
    const size_t lineStart = pos;
    pos = next;
    if (const void* nul = std::memchr(line.data(), '\0', line.size()))  // a NUL ends the pattern
      line = line.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - line.data()));
    size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || (line[start] >= '\t' && line[start] <= '\r'))) ++start;
    if (start == line.size()) continue;
    // A too long pattern is dropped alone; the rest of the list is still read.
    if (line.size() - start > kMaxPatternLength) {
      CEventLog().LogEvent(LOG_WARNING, "Pattern list %s, line %d: a pattern of %zu characters refused (at most %zu)",
                           path.c_str(), lineNumber, line.size() - start, kMaxPatternLength);
      continue;
    }
    // Spans hold 32-bit offsets into the text, so reading stops at the first entry whose end
    // reaches kMaxText; the entries before it are kept.
    if (lineStart + line.size() >= PatternList::kMaxText) {
      CEventLog().LogEvent(LOG_WARNING, "Pattern list %s, line %d: the list is read up to here (at most %zu bytes)",
                           path.c_str(), lineNumber, PatternList::kMaxText);
      break;
    }
    spans.push_back({static_cast<uint32_t>(lineStart + start), static_cast<uint32_t>(line.size() - start)});
  }
  return PatternList(std::move(text), std::move(spans));
}

// Words are split on the separators, upper-cased and stored in a set, so duplicates collapse.
// Example: "buy  Cheap\tbuy" gives BUY and CHEAP. Words longer than kMaxWordLength are dropped
// without a message.
WordList ReadWordList(FILE* file) {
  WordList words;
  tw::LineReader reader(file);
  std::string line;
  while (reader.Next(line)) {
    size_t pos = 0;
    while (pos < line.size()) {
      while (pos < line.size() && IsWordSeparator(line[pos])) ++pos;
      size_t end = pos;
      while (end < line.size() && !IsWordSeparator(line[end])) ++end;
      if (end > pos && end - pos <= kMaxWordLength) {
        std::string word = line.substr(pos, end - pos);
        stringUpper(word);
        words.insert(std::move(word));
      }
      pos = end;
    }
  }
  return words;
}

// Values are stored as given; a tries count below 1 still means one try.
void SetListOpenRetries(int tries, int intervalMs) {
  gOpenTries = tries;
  gOpenIntervalMs = intervalMs;
}

// The next look-up of any list then goes to the disk, e.g. to find a list file added since it was
// found missing.
void ForgetMissingLists() {
  TWLock lock(ListCacheMutex);
  gMissingLists.clear();
}

// Every control character but tab, and DEL, becomes a space: "a\r\nb" gives "a  b".
std::string DetailText(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) c = ' ';
  return out;
}

// A null text is no match. Only the first matching entry is reported, as count is false; a missing
// list is no match, while an empty one reaches the matcher.
bool MatchesListItem(MessageInfo& view, const std::string& listName, const char* text, const DetailsSink& details) {
  return Guarded([&] {
    if (!text) return 0;
    view.Open(view.Descriptor());
    auto list = LoadPatternList(listName);
    if (!list) return 0;
    std::string subject(text);
    auto wildcard = [&](std::string_view pattern) { return Matches(subject, pattern); };
    auto hit = [&](std::string_view pattern) {
      AddDetail(details, "Pattern '" + std::string(pattern) + "' from list '" + listName + "' matched '" + subject + "'");
    };
    return MatcherFor(list)->Hits(subject.c_str(), false, wildcard, hit);
  }) != 0;
}

// The text is split on the same separators as the word lists and upper-cased, and the result is 1
// at the first word found in the list; no details are added.
int FindWordInString(MessageInfo& view, const std::string& listName, const char* text) {
  return Guarded([&] {
    if (!text) return 0;
    view.Open(view.Descriptor());
    auto list = LoadWordList(listName);
    if (!list || list->empty()) return 0;
    const char* p = text;
    while (*p) {
      while (*p && IsWordSeparator(*p)) ++p;
      const char* start = p;
      while (*p && !IsWordSeparator(*p)) ++p;
      if (p == start) break;
      std::string word(start, p);
      stringUpper(word);
      if (list->count(word)) return 1;
    }
    return 0;
  });
}

// The Matches and Find functions stop at the first hit; the Count ones report and count every hit.
bool HeaderMatchesListItem(MessageInfo& view, const std::string& list, const DetailsSink& details) {
  return Guarded([&] { return PatternHits(view, list, true, false, details); }) != 0;
}

bool BodyMatchesListItem(MessageInfo& view, const std::string& list, const DetailsSink& details) {
  return Guarded([&] { return PatternHits(view, list, false, false, details); }) != 0;
}

int CountHeaderPatternListHits(MessageInfo& view, const std::string& list, const DetailsSink& details) {
  return Guarded([&] { return PatternHits(view, list, true, true, details); });
}

int CountBodyPatternListHits(MessageInfo& view, const std::string& list, const DetailsSink& details) {
  return Guarded([&] { return PatternHits(view, list, false, true, details); });
}

int FindWordInHeader(MessageInfo& view, const std::string& list, const DetailsSink& details) {
  return Guarded([&] { return WordHits(view, list, true, false, details); });
}

int FindWordInBody(MessageInfo& view, const std::string& list, const DetailsSink& details) {
  return Guarded([&] { return WordHits(view, list, false, false, details); });
}

int CountHeaderWordListHits(MessageInfo& view, const std::string& list, const DetailsSink& details) {
  return Guarded([&] { return WordHits(view, list, true, true, details); });
}

int CountBodyWordListHits(MessageInfo& view, const std::string& list, const DetailsSink& details) {
  return Guarded([&] { return WordHits(view, list, false, true, details); });
}

// Walks the smaller side and looks each word up in the other: 10 message words against a list of
// 5000 are looked up in the list's set, a list of 3 words against a long body in the message's
// words. Either side empty gives false.
bool FindListWord(const std::string& list, const WordList& listWords, const ChunkWords& words, const char* place,
                  const DetailsSink& details) {
  if (listWords.empty() || words.empty()) return false;
  auto found = [&](std::string_view word) {
    AddDetail(details, "Found '" + std::string(word) + "' from list '" + list + "' in " + place);
    return true;
  };
  if (words.size() <= listWords.size()) {
    for (std::string_view word : words.Sorted())
      if (listWords.count(std::string(word))) return found(word);
  } else {
    for (const std::string& word : listWords)
      if (words.Contains(word)) return found(word);
  }
  return false;
}

// The same choice of side as FindListWord, but every word found adds one and one detail line;
// details come in message-word order or list order depending on which side is smaller.
int CountListWords(const std::string& list, const WordList& listWords, const ChunkWords& words, const char* place,
                   const DetailsSink& details) {
  if (listWords.empty() || words.empty()) return 0;
  int count = 0;
  auto found = [&](std::string_view word) {
    AddDetail(details, "Found '" + std::string(word) + "' from word list '" + list + "' in " + place);
    ++count;
  };
  if (words.size() <= listWords.size()) {
    for (std::string_view word : words.Sorted())
      if (listWords.count(std::string(word))) found(word);
  } else {
    for (const std::string& word : listWords)
      if (words.Contains(word)) found(word);
  }
  return count;
}
