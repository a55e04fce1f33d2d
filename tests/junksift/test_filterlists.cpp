// Pattern and word lists: the file formats, the user file hiding the
// shipped one, the cache, names that would leave the rules folder, missing
// and locked files, and the matching operations with their detail lines.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "chunkwords.h"
#include "filterlists.h"
#include "messageinfo_fixture.h"

using hmtest::ViewFixture;

namespace {

// Collects the detail lines that the list operations report. Each test can then compare the exact
// text and count of those lines.
struct Details {
  std::vector<std::string> lines;
  // The returned sink captures this, so the Details object must outlive every call made through
  // it. Lines are appended in the order the operation reports them.
  DetailsSink sink() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
};

// Keeps writers' lock on a file from another open file description, as
// the list editor does while it saves.
class HeldLock {
 public:
  // A second open() gives a separate open file description, and flock locks belong to the
  // description. An exclusive lock taken here therefore conflicts with the loader's own lock, even
  // inside the same process. LOCK_NB keeps the constructor from waiting; locked() tells whether
  // the lock was taken.
  explicit HeldLock(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    m_locked = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
  }
  ~HeldLock() { Release(); }
  // Closing the descriptor drops the lock. Setting it to -1 lets a later Release or the destructor
  // do nothing, so the lock can be released early from another thread without a second close.
  void Release() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  bool locked() const { return m_locked; }

 private:
  // Stays -1 when open fails and becomes -1 after Release.
  int m_fd;
  bool m_locked = false;
};

// Cached lists, remembered missing lists and retry settings are process-wide. Resetting them
// before and after each test stops one test's shortened retries or cached entries from reaching
// the next.
class ListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearLists();
    ForgetMissingLists();
    SetListOpenRetries(kListOpenTries, kListOpenIntervalMs);
  }
  void TearDown() override {
    ClearLists();
    ForgetMissingLists();
    SetListOpenRetries(kListOpenTries, kListOpenIntervalMs);
  }
};

// The file is opened in binary mode, so CR bytes and NULs reach ReadPatternList unchanged. The
// FILE is closed before the temporary directory goes at the end of the function.
PatternList PatternsOf(const std::string& text) {
  hmtest::TempDir dir;
  hmtest::WriteFile(dir / "x.lst", text);
  FILE* f = std::fopen((dir / "x.lst").c_str(), "rb");
  PatternList list = ReadPatternList(f);
  std::fclose(f);
  return list;
}

WordList WordsOf(const std::string& text) {
  hmtest::TempDir dir;
  hmtest::WriteFile(dir / "x.wrd", text);
  FILE* f = std::fopen((dir / "x.wrd").c_str(), "rb");
  WordList list = ReadWordList(f);
  std::fclose(f);
  return list;
}

// Each case is traced by name. In the NUL case the length 10 keeps the embedded NUL, so the reader
// sees "ab", a NUL and "cd" on one line, and only "ab" is kept.
TEST_F(ListsTest, PatternListFormat) {
  struct Case {
    const char* name;
    std::string text;
    PatternList expected;
  };
  // A single 100000-byte line must still come back as one entry, unsplit.
  std::string longLine(100000, 'x');
  const Case cases[] = {
      {"leading blanks go, trailing stay", "   *viagra*  \r\n", {"*viagra*  "}},
      {"blank lines add nothing", "\r\n   \r\n\t\n*a*\n\n", {"*a*"}},
      {"file order", "b*\r\na*\r\nc*", {"b*", "a*", "c*"}},
      {"LF only", "one\ntwo\n", {"one", "two"}},
      {"a long line is one pattern", longLine + "\r\nnext\r\n", {longLine, "next"}},
      {"empty file", "", {}},
      {"a NUL ends the pattern", std::string("ab\0cd\r\nef\r\n", 10), {"ab", "ef"}},
      {"a CR alone stays in the line", "a\rb\nc\r\r\n", {"a\rb", "c\r"}},
      {"the last line without its line end", "*a*\r\n*b*", {"*a*", "*b*"}},
      {"mostly blank lines: the entries are moved together", std::string(400, '\n') + "*a*\r\n" + std::string(400, ' ') + "\n b",
       {"*a*", "b"}},
      {"blank and long lines between entries", "\r\n\r\n x\r\n" + longLine + "\r\n\t\r\ny", {"x", longLine, "y"}},
  };
  // Every case runs through a fresh temporary file and compares the whole list, order included.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PatternList list = PatternsOf(c.text);
    EXPECT_EQ(list, c.expected);
    // Each entry is followed by its NUL (the wildcard matcher reads it so),
    // and the list holds little more than its entries.
    size_t entryBytes = 0;
    // Reading one byte past the view is valid only because the list stores a NUL after each entry.
    for (std::string_view e : list) {
      EXPECT_EQ(e.data()[e.size()], '\0') << e;
      entryBytes += e.size() + 1;
    }
    // The bound is the entry bytes plus a quarter, plus 4096, plus two Spans per entry. For {"b*",
    // "a*", "c*"}: entryBytes = 9, so the bound is 9 + 2 + 4096 + 3 * 2 * sizeof(Span).
    EXPECT_LE(list.MemoryBytes(), entryBytes + entryBytes / 4 + 4096 + list.size() * sizeof(PatternList::Span) * 2);
  }
}

// Blanks, tabs and line ends split words, and words are upper-cased. "free Free FREE" gives a
// single FREE, the 40-letter word is kept and the 41-letter one is dropped.
TEST_F(ListsTest, WordListFormat) {
  std::string word40(40, 'k'), word41(41, 'q');
  WordList words = WordsOf("free Free FREE\r\n\tcash  pills\n" + word40 + " " + word41 + "\r\n");
  WordList expected = {"FREE", "CASH", "PILLS", std::string(40, 'K')};
  EXPECT_EQ(words, expected);
}

// A .lst or .wrd file in the rules folder is taken over the .sls or .swd file of the same name.
// The name is matched without regard to letter case.
TEST_F(ListsTest, UserFileHidesTheShippedOne) {
  FilterEnv env;
  hmtest::WriteFile(env.Rules("Spam Subjects.sls"), "*shipped*\r\n");
  auto shipped = LoadPatternList("Spam Subjects");
  ASSERT_TRUE(shipped);
  EXPECT_EQ(*shipped, PatternList{"*shipped*"});

  // Without clearing, the cached shipped list would still be returned for "SPAM SUBJECTS".
  ClearLists();
  hmtest::WriteFile(env.Rules("Spam Subjects.lst"), "*mine*\r\n");
  auto mine = LoadPatternList("SPAM SUBJECTS");
  ASSERT_TRUE(mine);
  EXPECT_EQ(*mine, PatternList{"*mine*"});

  hmtest::WriteFile(env.Rules("Words.swd"), "shipped");
  hmtest::WriteFile(env.Rules("Words.wrd"), "mine");
  auto words = LoadWordList("words");
  ASSERT_TRUE(words);
  EXPECT_EQ(*words, WordList{"MINE"});
}

// EXPECT_EQ on the shared pointers checks that both loads return the same cached object. The
// rewritten file is read only after ClearLists.
TEST_F(ListsTest, ListsAreReadOncePerLoad) {
  FilterEnv env;
  hmtest::WriteFile(env.Rules("cached.lst"), "first\r\n");
  auto a = LoadPatternList("Cached");
  hmtest::WriteFile(env.Rules("cached.lst"), "second\r\n");
  auto b = LoadPatternList("CACHED");
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b) << "one cache entry whatever the letter case";
  EXPECT_EQ(*b, PatternList{"first"});
  ClearLists();
  auto c = LoadPatternList("cached");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, PatternList{"second"});
}

// Each name would reach outside the rules folder or is not a plain file name. Both loaders refuse
// it without touching the cache, and the refusal is logged with the name.
TEST_F(ListsTest, NamesThatLeaveTheRulesFolderAreRefused) {
  FilterEnv env;
  // A list beside the rules folder that a bad name would reach.
  hmtest::WriteFile(env.data + "/outside.lst", "*\r\n");
  hmtest::WriteFile(env.data + "/outside.wrd", "word\r\n");
  // Covers parent and current folder, empty, both separator kinds, an absolute path and a control
  // character.
  for (const char* name : {"../outside", "..", ".", "", "sub/list", "sub\\list", "/etc/passwd", "bad\nname"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LoadPatternList(name), nullptr);
    EXPECT_EQ(LoadWordList(name), nullptr);
  }
  // Refused names must leave no cache entry, not even an empty one.
  EXPECT_TRUE(PatternListCache.empty());
  EXPECT_NE(env.Log().find("List name '../outside' refused"), std::string::npos);
}

TEST_F(ListsTest, MissingListIsNotWaitedForNorLookedForAgainAtOnce) {
  FilterEnv env;
  // With a locked file every try would wait; a missing one needs no try.
  SetListOpenRetries(kListOpenTries, 60 * 1000);
  // Passing quickly shows a missing file is not retried. Waiting would take up to a minute per try
  // at this interval.
  EXPECT_EQ(LoadPatternList("absent"), nullptr);
  EXPECT_EQ(LoadWordList("absent"), nullptr);
  hmtest::WriteFile(env.Rules("absent.lst"), "*x*\r\n");
  // The file now exists, but the earlier miss is still remembered, so nothing is read.
  EXPECT_EQ(LoadPatternList("absent"), nullptr) << "remembered as missing for a while";
  ForgetMissingLists();
  auto list = LoadPatternList("absent");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, PatternList{"*x*"});
  // absent.wrd was never written, so the word list stays missing even after forgetting.
  EXPECT_EQ(LoadWordList("absent"), nullptr);
}

// The user's busy.lst is locked, and the loader waits rather than taking busy.sls. This relies on
// the default tries and interval lasting longer than the 300 ms before release.
TEST_F(ListsTest, LockedListIsWaitedFor) {
  FilterEnv env;
  hmtest::WriteFile(env.Rules("busy.lst"), "*busy*\r\n");
  hmtest::WriteFile(env.Rules("busy.sls"), "*shipped*\r\n");
  HeldLock lock(env.Rules("busy.lst"));
  ASSERT_TRUE(lock.locked());
  // The thread releases the lock while the main thread is blocked in LoadPatternList. It is joined
  // before the checks, so the lock is not destroyed while the thread still uses it.
  std::thread releaser([&] {
    tw::SleepMs(300);
    lock.Release();
  });
  auto list = LoadPatternList("busy");
  releaser.join();
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, PatternList{"*busy*"}) << "the shipped list is not taken while the user's is busy";
}

// Three tries 10 ms apart all fail while the lock is held. The result is null, the shipped
// held.swd is not used instead, and nothing is cached.
TEST_F(ListsTest, ListLockedForTooLongIsNotCachedAndTriedAgain) {
  FilterEnv env;
  hmtest::WriteFile(env.Rules("held.wrd"), "held\r\n");
  hmtest::WriteFile(env.Rules("held.swd"), "shipped\r\n");
  SetListOpenRetries(3, 10);
  {
    HeldLock lock(env.Rules("held.wrd"));
    ASSERT_TRUE(lock.locked());
    EXPECT_EQ(LoadWordList("held"), nullptr);
    EXPECT_TRUE(WordListCache.empty());
  }
  // The lock went with its scope, and since no entry was cached this load reads the file.
  auto words = LoadWordList("held");
  ASSERT_TRUE(words);
  EXPECT_EQ(*words, WordList{"HELD"});
}

// All eight threads must get the same pointer: concurrent first loads end up sharing a single list
// object.
TEST_F(ListsTest, ThreadsFillingTheCacheAtOnceShareOneList) {
  FilterEnv env;
  hmtest::WriteFile(env.Rules("shared.wrd"), "one two three\r\n");
  std::vector<std::shared_ptr<const WordList>> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = LoadWordList("shared"); });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(got[0]);
  for (auto& g : got) EXPECT_EQ(g, got[0]);
}

// Only the first matching entry in file order is reported. "*nomatch*" fails, "*cheap*" matches
// and "*CHEAP PILLS*" is not asked. The CR LF in the text appears as two spaces in the detail.
TEST_F(ListsTest, MatchesListItemAddsOneDetailWithoutLineBreaks) {
  ViewFixture f;
  hmtest::WriteFile(f.env.Rules("phrases.lst"), "*nomatch*\r\n*cheap*\r\n*CHEAP PILLS*\r\n");
  Details d;
  EXPECT_TRUE(MatchesListItem(*f.view, "Phrases", "very\r\ncheap pills", d.sink()));
  ASSERT_EQ(d.lines.size(), 1u);
  EXPECT_EQ(d.lines[0], "Pattern '*cheap*' from list 'Phrases' matched 'very  cheap pills'");
  EXPECT_FALSE(MatchesListItem(*f.view, "Phrases", "innocent", d.sink()));
  EXPECT_FALSE(MatchesListItem(*f.view, "nosuchlist", "cheap", d.sink()));
  // A non-matching text and a missing list add no line, so the count stays at one.
  EXPECT_EQ(d.lines.size(), 1u);
}

// The match ignores letter case, so "Lottery" finds LOTTERY. Splitting is on blanks and line ends
// only, so "lottery-ticket" is a single word.
TEST_F(ListsTest, FindWordInStringAddsNoDetail) {
  ViewFixture f;
  hmtest::WriteFile(f.env.Rules("bad.wrd"), "casino lottery\r\n");
  EXPECT_EQ(FindWordInString(*f.view, "bad", "win the\tLottery\r\nnow"), 1);
  EXPECT_EQ(FindWordInString(*f.view, "bad", "lottery-ticket"), 0) << "only blanks and line ends split";
  EXPECT_EQ(FindWordInString(*f.view, "bad", ""), 0);
  EXPECT_EQ(FindWordInString(*f.view, "missing", "casino"), 0);
}

// The fixture message's header and body decide these counts. The header holds "Subject: Cheap" and
// FREE; the body holds pharmacy and free, so *FREE* matches it regardless of letter case.
TEST_F(ListsTest, PatternListsAgainstHeaderAndBody) {
  ViewFixture f;
  hmtest::WriteFile(f.env.Rules("p.lst"), "*pharmacy*\r\n*Subject: Cheap*\r\n*FREE*\r\n*absent*\r\n");
  Details d;
  EXPECT_TRUE(HeaderMatchesListItem(*f.view, "p", d.sink()));
  EXPECT_EQ(d.lines, std::vector<std::string>{"Pattern '*Subject: Cheap*' from list 'p' matched header"});
  d.lines.clear();
  EXPECT_EQ(CountHeaderPatternListHits(*f.view, "p", d.sink()), 2);
  EXPECT_EQ(d.lines.size(), 2u);
  d.lines.clear();
  EXPECT_TRUE(BodyMatchesListItem(*f.view, "p", d.sink()));
  EXPECT_EQ(d.lines, std::vector<std::string>{"Pattern '*pharmacy*' from list 'p' matched body"});
  d.lines.clear();
  // Each count reports one detail line per matching entry, in list order.
  EXPECT_EQ(CountBodyPatternListHits(*f.view, "p", d.sink()), 2);  // pharmacy, free
  EXPECT_EQ(CountBodyPatternListHits(*f.view, "none", d.sink()), 0);
  EXPECT_FALSE(HeaderMatchesListItem(*f.view, "none", d.sink()));
}

// Neither entry can match: there is no 'b', and no line ends in 'c'. Finishing on a 200000-byte
// body shows the star patterns do not backtrack without bound.
TEST_F(ListsTest, ManyStarPatternsOnALongBodyFinish) {
  std::string body(200000, 'a');
  ViewFixture f("Subject: long\n\n" + body + "\n");
  hmtest::WriteFile(f.env.Rules("stars.lst"), "*a*a*a*a*a*a*a*a*a*a*b*\r\n_*a*a*a*a*a*a*a*c\r\n");
  Details d;
  EXPECT_EQ(CountBodyPatternListHits(*f.view, "stars", d.sink()), 0);
}

// The list file holds five words; ZEBRA is in neither the header nor the body. The header has
// CHEAP and FREE, and the body has FREE, ORDER and PHARMACY.
TEST_F(ListsTest, WordListsAgainstHeaderAndBodyWords) {
  ViewFixture f;
  hmtest::WriteFile(f.env.Rules("w.wrd"), "pharmacy zebra FREE order cheap\r\n");
  Details d;
  EXPECT_EQ(FindWordInHeader(*f.view, "w", d.sink()), 1);
  // The find operations report only the lowest common word: CHEAP sorts before FREE.
  EXPECT_EQ(d.lines, std::vector<std::string>{"Found 'CHEAP' from list 'w' in header"}) << "lowest common word";
  d.lines.clear();
  EXPECT_EQ(CountHeaderWordListHits(*f.view, "w", d.sink()), 2);
  // The count operations word their lines "from word list" and report in ascending word order.
  EXPECT_EQ(d.lines, (std::vector<std::string>{"Found 'CHEAP' from word list 'w' in header",
                                                "Found 'FREE' from word list 'w' in header"}));
  d.lines.clear();
  EXPECT_EQ(FindWordInBody(*f.view, "w", d.sink()), 1);
  EXPECT_EQ(d.lines, std::vector<std::string>{"Found 'FREE' from list 'w' in body"});
  d.lines.clear();
  EXPECT_EQ(CountBodyWordListHits(*f.view, "w", d.sink()), 3);  // FREE, ORDER, PHARMACY
  EXPECT_EQ(d.lines.size(), 3u);
  EXPECT_EQ(FindWordInBody(*f.view, "none", d.sink()), 0);
  EXPECT_EQ(CountBodyWordListHits(*f.view, "none", d.sink()), 0);
}

// The text holds 3 words, fewer than the large list and more than the small one, so both sides of
// the walk are exercised. The lower-case text matches the upper-case entries. Small has ALPHA and
// CHARLIE in common (lowest ALPHA); large has only DELTA.
TEST_F(ListsTest, CommonWordWalkOverEitherSide) {
  ChunkWords words;
  words.AddText("delta alpha charlie");
  Details d;
  WordList small = {"CHARLIE", "ALPHA"};
  WordList large = {"ECHO", "DELTA", "BRAVO", "FOXTROT", "GOLF"};
  EXPECT_TRUE(FindListWord("s", small, words, "body", d.sink()));
  EXPECT_TRUE(FindListWord("l", large, words, "body", d.sink()));
  EXPECT_EQ(d.lines, (std::vector<std::string>{"Found 'ALPHA' from list 's' in body", "Found 'DELTA' from list 'l' in body"}));
  EXPECT_EQ(CountListWords("s", small, words, "body", d.sink()), 2);
  EXPECT_EQ(CountListWords("l", large, words, "body", d.sink()), 1);
  ChunkWords none;
  EXPECT_FALSE(FindListWord("s", small, none, "body", d.sink()));
  EXPECT_EQ(CountListWords("s", small, none, "body", d.sink()), 0);
  // Empty text words or an empty list give no hit and no detail line.
  EXPECT_EQ(CountListWords("e", WordList{}, words, "body", d.sink()), 0);
}

// CR and LF each become a space, a tab stays, and other control bytes such as \x01 become a space.
TEST_F(ListsTest, DetailTextHasNoLineBreaks) {
  EXPECT_EQ(DetailText("a\r\nb\tc\x01"), "a  b\tc ");
}

}  // namespace
