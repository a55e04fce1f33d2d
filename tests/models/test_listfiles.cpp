// The pattern and word lists without a display: the pages' listings, the
// editor's text, sorting with either line end, saving under the lock with
// its retries (on a fake clock), the user's file made from the shipped
// one, refused names, failed saves and awkward files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>
#include <string>
#include <vector>

#include "appvalues.h"
#include "listfiles.h"
#include "platform/fsops.h"
#include "platform/namedevent.h"
#include "testsupport.h"

namespace {

class ListFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    m_oldRoot = DataRoot;
    DataRoot = data.path();
    ::mkdir(rules.c_str(), 0700);
  }
  void TearDown() override { DataRoot = m_oldRoot; }
  void Write(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(tw::ReplaceFileContents(rules + "/" + name, bytes));
  }
  std::string Read(const std::string& name) {
    std::string bytes;
    tw::ReadFileContents(rules + "/" + name, bytes);
    return bytes;
  }
  bool Exists(const std::string& name) {
    struct stat st {};
    return ::stat((rules + "/" + name).c_str(), &st) == 0;
  }
  hmtest::TempDir data;
  std::string rules = data / "rules";
  std::string m_oldRoot;
};

TEST_F(ListFiles, PagesListUserAndShippedNamesOnce) {
  Write("spam.lst", "a\n");
  Write("spam.sls", "b\n");
  Write("free.sls", "c\n");
  Write("words.wrd", "w\n");
  Write("more.swd", "w\n");
  Write("user.jqr", "");
  Write("spam.lst.lock", "");
  EXPECT_EQ(ListNames(ListKind::Pattern, rules), (std::vector<std::string>{"free", "spam"}));
  EXPECT_EQ(ListNames(ListKind::Word, rules), (std::vector<std::string>{"more", "words"}));
  EXPECT_STREQ(ListKindInfoFor(ListKind::Pattern).hint,
               "Enter one list item per line. You may use wildcards in entries.");
  EXPECT_EQ(ListKindInfoFor(ListKind::Pattern).editorHelpTopic, 103);
  EXPECT_STREQ(ListKindInfoFor(ListKind::Word).hint,
               "Enter words for the list separated by spaces. Wildcards are not used for word matching.");
  EXPECT_EQ(ListKindInfoFor(ListKind::Word).editorHelpTopic, 107);
}

TEST(ListText, Sort) {
  struct Case {
    std::string in, out;
    const char* what;
  } cases[] = {
      {"b\nA\n\na", "A\na\nb\n", "the empty line last"},
      {"b\r\nA\r\n\r\na", "A\r\na\r\nb\r\n", "CR LF kept"},
      {"b\nA\na\n", "A\na\nb\n", "final line end: one more empty line, last"},
      {"b\r\nA\r\na\r\n", "A\r\na\r\nb\r\n", "CR LF with a final line end"},
      {"a\nA\n", "A\na\n", "ties by byte value"},
      {"Zeta\nalpha\nBeta", "alpha\nBeta\nZeta", "without regard to case, no final line end"},
      {"", "", "empty file"},
      {"one", "one", "one line"},
  };
  for (const Case& c : cases) {
    std::string sorted = SortListText(c.in);
    EXPECT_EQ(sorted, c.out) << c.what;
    EXPECT_EQ(sorted.size(), c.in.size()) << c.what;
  }
}

TEST(ListText, EditorTextAndBack) {
  struct Case {
    std::string file, editor, saved;
    const char* what;
  } cases[] = {
      {"a\nb\n", "a\nb\n", "a\nb\n", "LF"},
      {"a\r\nb\r\n", "a\nb\n", "a\r\nb\r\n", "CR LF"},
      {"a\r\nb", "a\nb", "a\r\nb", "no final line end"},
      {"a\r\nb\nc\r\n", "a\nb\nc\n", "a\r\nb\r\nc\r\n", "mixed: the first line end decides"},
      {"a\nb\r\nc", "a\nb\nc", "a\nb\nc", "mixed, LF first"},
      {std::string("a\0b\nc\n", 6), "a b\nc\n", "a b\nc\n", "NUL shown as a blank, no line lost"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EditorTextFromFile(c.file), c.editor) << c.what;
    EXPECT_EQ(FileTextFromEditor(c.editor, DetectLineEnd(c.file)), c.saved) << c.what;
  }
}

TEST_F(ListFiles, FirstSaveMakesTheUsersFileAndLeavesTheShippedOne) {
  Write("spam.sls", "shipped1\r\nshipped2\r\n");
  ListEditorModel m(ListKind::Pattern);
  ASSERT_TRUE(m.Open("spam"));
  EXPECT_EQ(m.source(), ListEditorModel::Source::Shipped);
  EXPECT_EQ(m.text(), "shipped1\nshipped2\n");
  EXPECT_EQ(m.fileName(), "spam.lst");
  ASSERT_EQ(m.Save(m.text() + "mine\n", ListEditorModel::SortMode::AsIs), ListEditorModel::SaveResult::Saved);
  EXPECT_EQ(Read("spam.lst"), "shipped1\r\nshipped2\r\nmine\r\n");
  EXPECT_EQ(Read("spam.sls"), "shipped1\r\nshipped2\r\n");
  ListEditorModel again(ListKind::Pattern);
  ASSERT_TRUE(again.Open("spam"));
  EXPECT_EQ(again.source(), ListEditorModel::Source::User);
}

TEST_F(ListFiles, NewNameOpensEmptyAndSaveCreatesIt) {
  ListEditorModel m(ListKind::Word);
  ASSERT_TRUE(m.Open("fresh"));
  EXPECT_EQ(m.source(), ListEditorModel::Source::None);
  EXPECT_EQ(m.text(), "");
  ASSERT_EQ(m.Save("b a\nc", ListEditorModel::SortMode::Sorted), ListEditorModel::SaveResult::Saved);
  EXPECT_EQ(Read("fresh.wrd"), "b a\nc");
}

TEST_F(ListFiles, NamesIgnoreCaseLikeTheFilter) {
  Write("Spam.sls", "x\n");
  ListEditorModel m(ListKind::Pattern);
  ASSERT_TRUE(m.Open("SPAM"));
  EXPECT_EQ(m.listName(), "Spam");
  EXPECT_EQ(m.source(), ListEditorModel::Source::Shipped);
  ASSERT_EQ(m.Save("y\n", ListEditorModel::SortMode::AsIs), ListEditorModel::SaveResult::Saved);
  EXPECT_EQ(Read("Spam.lst"), "y\n");
  EXPECT_FALSE(Exists("SPAM.lst"));
}

TEST_F(ListFiles, SortAndSave) {
  Write("spam.lst", "b\r\nA\r\n\r\na");
  ListEditorModel m(ListKind::Pattern);
  ASSERT_TRUE(m.Open("spam"));
  ASSERT_EQ(m.Save(m.text(), ListEditorModel::SortMode::Sorted), ListEditorModel::SaveResult::Saved);
  EXPECT_EQ(Read("spam.lst"), "A\r\na\r\nb\r\n");
}

TEST_F(ListFiles, NamesThatLeaveTheFolderAreRefused) {
  std::string outside = data / "outside.lst";
  for (const std::string& name : {std::string("../outside"), std::string(".."), std::string("."), std::string(""),
                                  std::string("a/b"), std::string("a\\b"), std::string("a\0b", 3),
                                  std::string("/etc/passwd")}) {
    ListEditorModel m(ListKind::Pattern);
    EXPECT_FALSE(m.Open(name)) << name;
    EXPECT_EQ(m.Save("x\n", ListEditorModel::SortMode::AsIs), ListEditorModel::SaveResult::WriteFailed);
    EXPECT_FALSE(CreateList(ListKind::Pattern, name));
    EXPECT_FALSE(DeleteList(ListKind::Pattern, name));
  }
  struct stat st {};
  EXPECT_NE(::stat(outside.c_str(), &st), 0);
}

// The editor locks the list file itself, as the filter does when it reads
// it: a list the filter is reading (a shared lock) is waited for, on the
// clock, and no lock file is ever left in the user's rules folder (every
// save left "<name>.lst.lock").
TEST_F(ListFiles, LockedListIsRetriedOnTheClock) {
  Write("spam.lst", "old\n");
  tw::UniqueFd holder(::open((rules + "/spam.lst").c_str(), O_RDONLY));
  ASSERT_TRUE(holder.valid());
  ASSERT_EQ(::flock(holder.get(), LOCK_SH), 0);

  ListEditorModel m(ListKind::Pattern);
  ASSERT_TRUE(m.Open("spam"));
  std::vector<int> waits;
  m.SetSleeper([&](int ms) { waits.push_back(ms); });
  EXPECT_EQ(m.Save("new\n", ListEditorModel::SortMode::AsIs), ListEditorModel::SaveResult::Locked);
  EXPECT_EQ(waits.size(), static_cast<size_t>(ListEditorModel::kLockTries - 1));
  for (int w : waits) EXPECT_EQ(w, 50);
  EXPECT_EQ(Read("spam.lst"), "old\n");

  // Freed during the tenth wait: the save goes through.
  waits.clear();
  m.SetSleeper([&](int ms) {
    waits.push_back(ms);
    if (waits.size() == 10) ::flock(holder.get(), LOCK_UN);
  });
  EXPECT_EQ(m.Save("new\n", ListEditorModel::SortMode::AsIs), ListEditorModel::SaveResult::Saved);
  EXPECT_EQ(waits.size(), 10u);
  EXPECT_EQ(Read("spam.lst"), "new\n");
  EXPECT_EQ(hmtest::ListDir(rules), (std::vector<std::string>{"spam.lst"}));
}

TEST_F(ListFiles, SavesLeaveNoLockFiles) {
  Write("ship.sls", "s\n");
  Write("words.wrd", "w\n");
  for (auto [kind, name] : {std::pair{ListKind::Pattern, "ship"}, std::pair{ListKind::Pattern, "new"},
                            std::pair{ListKind::Word, "words"}}) {
    ListEditorModel m(kind);
    ASSERT_TRUE(m.Open(name));
    EXPECT_EQ(m.Save("x\n", ListEditorModel::SortMode::AsIs), ListEditorModel::SaveResult::Saved) << name;
    EXPECT_EQ(m.Save("y\n", ListEditorModel::SortMode::Sorted), ListEditorModel::SaveResult::Saved) << name;
  }
  std::vector<std::string> names = hmtest::ListDir(rules);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"new.lst", "ship.lst", "ship.sls", "words.wrd"}));
}

TEST_F(ListFiles, FailedSaveKeepsTheOldFile) {
  Write("spam.lst", "old\n");
  // Anyone may open the list to lock it; the folder then refuses the
  // temporary file. Root writes into any folder, so a root run saves
  // as another user (the effective id only, taken back after).
  ::chmod((rules + "/spam.lst").c_str(), 0666);  // a save in place would get through
  ListEditorModel m(ListKind::Pattern);
  ASSERT_TRUE(m.Open("spam"));
  ::chmod(rules.c_str(), 0555);
  const bool asRoot = ::geteuid() == 0;
  const std::string top = data.path();
  ::chmod(top.c_str(), 0711);  // the other user passes through to the lock
  if (asRoot) {
    ASSERT_EQ(::seteuid(65534), 0);
  }
  ListEditorModel::SaveResult result = m.Save("new\n", ListEditorModel::SortMode::AsIs);
  if (asRoot) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  ::chmod(rules.c_str(), 0700);
  ::chmod(top.c_str(), 0700);
  EXPECT_EQ(result, ListEditorModel::SaveResult::WriteFailed);
  EXPECT_EQ(Read("spam.lst"), "old\n");
}

TEST_F(ListFiles, WriteErrorKeepsTheOldFile) {
  // The disk fills while the list is written: a file size limit makes the
  // write fail (for root too).
  Write("spam.lst", "old\n");
  ListEditorModel m(ListKind::Pattern);
  ASSERT_TRUE(m.Open("spam"));
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  ListEditorModel::SaveResult result = m.Save(std::string(100000, 'x') + "\n", ListEditorModel::SortMode::AsIs);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(result, ListEditorModel::SaveResult::WriteFailed);
  EXPECT_EQ(Read("spam.lst"), "old\n");
  for (const std::string& name : hmtest::ListDir(rules)) EXPECT_EQ(name.find(".tmpw"), std::string::npos) << name;
}

TEST_F(ListFiles, AwkwardFilesKeepEveryLine) {
  // 10 MB of lines with NUL bytes, mixed line ends and no final line end.
  std::string big;
  int lines = 0;
  while (big.size() < 10u * 1024 * 1024) {
    big += "entry" + std::to_string(lines);
    if (lines % 1000 == 7) big.push_back('\0');
    big += (lines % 3 == 0) ? "\r\n" : "\n";
    ++lines;
  }
  big += "last";
  ++lines;
  Write("big.lst", big);
  ListEditorModel m(ListKind::Pattern);
  ASSERT_TRUE(m.Open("big"));
  auto count = [](const std::string& s) {
    size_t n = 1;
    for (char c : s) n += c == '\n';
    return n;
  };
  EXPECT_EQ(count(m.text()), static_cast<size_t>(lines));
  ASSERT_EQ(m.Save(m.text(), ListEditorModel::SortMode::AsIs), ListEditorModel::SaveResult::Saved);
  std::string saved = Read("big.lst");
  EXPECT_EQ(count(saved), static_cast<size_t>(lines));
  EXPECT_EQ(saved.substr(saved.size() - 6), "\r\nlast");
  ASSERT_EQ(m.Save(m.text(), ListEditorModel::SortMode::Sorted), ListEditorModel::SaveResult::Saved);
  EXPECT_EQ(count(Read("big.lst")), static_cast<size_t>(lines));
}

TEST_F(ListFiles, SaveSetsTheReloadEvent) {
  tw::NamedEvent reload;
  bool existed = false;
  ASSERT_TRUE(reload.Create(kListReloadEvent, false, existed));
  ListEditorModel m(ListKind::Word);
  ASSERT_TRUE(m.Open("words"));
  ASSERT_EQ(m.Save("x\n", ListEditorModel::SortMode::AsIs), ListEditorModel::SaveResult::Saved);
  EXPECT_TRUE(reload.Poll());
}

TEST_F(ListFiles, NewAndDelete) {
  Write("ship.sls", "s\n");
  EXPECT_TRUE(CreateList(ListKind::Pattern, "mine"));
  EXPECT_EQ(Read("mine.lst"), "");
  EXPECT_FALSE(CreateList(ListKind::Pattern, "mine"));
  EXPECT_FALSE(CreateList(ListKind::Pattern, "ship"));
  EXPECT_TRUE(DeleteList(ListKind::Pattern, "mine"));
  EXPECT_FALSE(Exists("mine.lst"));
  EXPECT_FALSE(DeleteList(ListKind::Pattern, "ship"));
  EXPECT_TRUE(Exists("ship.sls"));
}

// Delete on the list pages: a list the user changed goes back to the
// shipped one after a question that says so (it asked "Delete your list?"
// and the user's entries went), the user's own list goes, a shipped list
// with nothing of the user's has nothing to delete.
TEST_F(ListFiles, DeleteAsksWhatItWillDo) {
  Write("changed.sls", "shipped\n");
  Write("changed.lst", "mine\n");
  Write("mine.lst", "mine\n");
  Write("shipped.sls", "shipped\n");
  Write("words.swd", "shipped\n");
  Write("words.wrd", "mine\n");
  struct Case {
    ListKind kind;
    const char* name;
    ListDeleteAction action;
    const char* question;
    const char* notice;
    const char* shownAfterDelete;  // the editor's text once deleted ("" when nothing is left)
  } cases[] = {
      {ListKind::Pattern, "changed", ListDeleteAction::BackToShipped,
       "The list \"changed\" came with Hollowmere Pro and you have changed it.\n\nGo back to the list as it came "
       "with Hollowmere Pro? Your changes to it are lost.",
       "", "shipped\n"},
      {ListKind::Word, "words", ListDeleteAction::BackToShipped,
       "The list \"words\" came with Hollowmere Pro and you have changed it.\n\nGo back to the list as it came "
       "with Hollowmere Pro? Your changes to it are lost.",
       "", "shipped\n"},
      {ListKind::Pattern, "mine", ListDeleteAction::DeleteOwn, "Delete your list \"mine\" and all its entries?", "",
       ""},
      {ListKind::Pattern, "shipped", ListDeleteAction::NothingToDelete, "",
       "The list \"shipped\" came with Hollowmere Pro and holds none of your changes: there is nothing to delete.",
       nullptr},
      {ListKind::Pattern, "absent", ListDeleteAction::Refused, "", "The list \"absent\" cannot be deleted.", nullptr},
      {ListKind::Pattern, "../x", ListDeleteAction::Refused, "", "The list \"../x\" cannot be deleted.", nullptr},
  };
  for (const Case& c : cases) {
    ListDeletePlan plan = PlanListDelete(c.kind, c.name);
    EXPECT_EQ(plan.action, c.action) << c.name;
    EXPECT_EQ(plan.question, c.question) << c.name;
    EXPECT_EQ(plan.notice, c.notice) << c.name;
    if (!c.shownAfterDelete) continue;
    ASSERT_TRUE(DeleteList(c.kind, c.name)) << c.name;
    ListEditorModel m(c.kind);
    ASSERT_TRUE(m.Open(c.name));
    EXPECT_EQ(m.text(), c.shownAfterDelete) << c.name;
  }
}

// Lines added at once by several writers, to a list the user has not
// saved yet: each writer locks the shipped file, then the user's file a
// writer before it renamed into place, and reads what that one wrote, so
// no line is lost.
TEST_F(ListFiles, WritersAddingAtOnceLoseNoLine) {
  Write("ship.sls", "shipped\n");
  constexpr int kWriters = 4, kLines = 10;
  std::vector<std::thread> writers;
  std::atomic<int> failed{0};
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kLines; ++i) {
        ListEditorModel m(ListKind::Pattern);
        if (!m.Open("ship")) ++failed;
        if (m.AppendLine("w" + std::to_string(w) + "-" + std::to_string(i)) != ListEditorModel::SaveResult::Saved)
          ++failed;
      }
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(failed.load(), 0);
  const std::string saved = Read("ship.lst");
  EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 1 + kWriters * kLines) << saved;
  EXPECT_EQ(saved.rfind("shipped\n", 0), 0u);
  EXPECT_EQ(Read("ship.sls"), "shipped\n");
}

}  // namespace
