// Copying and moving messages between sources: into the pending queue
// (complete before it is visible under its "*.msg" name, named from the
// next message number), into a day file, and a move whose write fails
// keeps its origin.
#include "copymessages.h"

#include "dataroots.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "archivefilemessagesource.h"
#include "foldermessagesource.h"
#include "fsizelimit.h"
#include "settings_roots.h"
#include "storedmessages.h"
#include "testsupport.h"
#include "utilities.h"

using namespace avwr;

using avwrtest::Joined;
using avwrtest::Stored;
namespace fs = std::filesystem;

namespace {

// Each test copies from a day file of three messages, the third cut short without its "." line,
// into a pending folder whose files match "*.msg" and are named by "msg%05x.msg".
class Copies : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(pendingFolder);
    // The counter's first block is reserved before any write is made to
    // fail.
    ASSERT_GE(GetNextId(), 0);
    hmtest::WriteFile(dayFile, Joined(m));
    origin.Exists();
    // origin is built on dayFile before SetUp writes the file, so it is checked and listed only
    // here, after the write.
    origin.Open();
  }
  // Returns copies of the listed messages at these indexes. Each index must be one the origin
  // lists, because GetMessage's result is dereferenced.
  std::vector<ListedMessage> Pick(std::initializer_list<int> indices) {
    std::vector<ListedMessage> out;
    for (int i : indices) out.push_back(*origin.GetMessage(i));
    return out;
  }
  // Returns the names in the pending folder that match pattern; "*" also catches part files that a
  // copy might leave.
  std::vector<std::string> Pending(const char* pattern = "*.msg") {
    std::vector<std::string> out;
    for (const std::string& n : hmtest::ListDir(pendingFolder))
      if (tw::WildcardMatch(n, pattern)) out.push_back(n);
    return out;
  }

  SettingsRoots roots;  // the message numbers' counter
  hmtest::TempDir dir;
  std::string pendingFolder = dir / "pending";
  std::string dayFile = dir / "jq030101.txt";
  const std::vector<std::string> m = {Stored("a@x", "one"), Stored("b@x", "two"),
                                      "From: c@x\r\nSubject: cut\r\n\r\nhalf a bo"};
  ArchiveFileMessageSource origin{dayFile};
  FolderMessageSource pending{pendingFolder, "*.msg", "msg%05x.msg"};
};

// An origin that looks at the pending folder while a copy reads from it.
class WatchingOrigin : public ArchiveFileMessageSource {
 public:
  WatchingOrigin(const std::string& path, std::function<void()> look)
      : ArchiveFileMessageSource(path), m_look(std::move(look)) {}
  // Reads of at most 8 bytes make a copy take many reads, and each one calls the look first, so
  // the pending folder is checked again and again during the copy.
  int Read(char* buffer, int size) override {
    m_look();
    return ArchiveFileMessageSource::Read(buffer, size < 8 ? size : 8);
  }

 private:
  std::function<void()> m_look;
};

}  // namespace

TEST_F(Copies, CopyIntoPendingMakesOneWholeMessageFileNamedFromTheNextNumber) {
  CopyOutcome out = CopyMessagesTo(pending, origin, Pick({1}), TransferMode::Copy);
  EXPECT_EQ(out.copied, 1);
  std::vector<std::string> files = Pending();
  ASSERT_EQ(files.size(), 1u);
  // Any five-character number fits, since the number comes from the shared counter.
  EXPECT_TRUE(tw::WildcardMatch(files[0], "msg?????.msg")) << files[0];
  EXPECT_EQ(hmtest::ReadFile(pendingFolder + "/" + files[0]), m[1]);
  EXPECT_EQ(Pending("*").size(), 1u);  // no part file left
  EXPECT_EQ(hmtest::ReadFile(dayFile), Joined(m));  // a copy keeps the origin

  // A second copy gets another name.
  CopyMessagesTo(pending, origin, Pick({1}), TransferMode::Copy);
  EXPECT_EQ(Pending().size(), 2u);
}

TEST_F(Copies, APendingMessageIsNotVisibleBeforeItIsWhole) {
  int looks = 0, seenEarly = 0;
  WatchingOrigin watching(dayFile, [&] {
    ++looks;
    seenEarly += static_cast<int>(Pending().size());
  });
  watching.Open();
  std::vector<ListedMessage> one = {*watching.GetMessage(0)};
  EXPECT_EQ(CopyMessagesTo(pending, watching, one, TransferMode::Copy).copied, 1);
  // More than five looks shows that the copy was watched while in progress; seenEarly adds up
  // every .msg file seen during those reads and must stay 0.
  EXPECT_GT(looks, 5);
  EXPECT_EQ(seenEarly, 0);
  EXPECT_EQ(Pending().size(), 1u);
}

TEST_F(Copies, TheCutLastMessageGetsItsDotLineWhenCopied) {
  CopyMessagesTo(pending, origin, Pick({2}), TransferMode::Copy);
  ASSERT_EQ(Pending().size(), 1u);
  // The cut message gets "\r\n.\r\n" appended, so the pending file ends like a whole stored
  // message.
  EXPECT_EQ(hmtest::ReadFile(pendingFolder + "/" + Pending()[0]), m[2] + "\r\n.\r\n");
}

TEST_F(Copies, MoveIntoPendingRemovesFromTheDayFile) {
  // Two are copied and two deleted, and the third message, which was not picked, stays in the day
  // file.
  CopyOutcome out = CopyMessagesTo(pending, origin, Pick({0, 1}), TransferMode::Move);
  EXPECT_EQ(out.copied, 2);
  EXPECT_EQ(out.deleted, 2);
  EXPECT_EQ(Pending().size(), 2u);
  EXPECT_EQ(hmtest::ReadFile(dayFile), m[2]);
}

TEST_F(Copies, AMoveWhoseWriteFailsKeepsTheOrigin) {
  const std::string before = hmtest::ReadFile(dayFile);
  CopyOutcome out;
  {
    avwrtest::FileSizeLimit limit(40);  // no message fits
    out = CopyMessagesTo(pending, origin, Pick({0, 1}), TransferMode::Move);
  }
  // Both messages failed, so neither was deleted and no pending file remains.
  EXPECT_EQ(out.copied, 0);
  EXPECT_EQ(out.failed, 2);
  EXPECT_EQ(out.deleted, 0);
  EXPECT_EQ(hmtest::ReadFile(dayFile), before);
  EXPECT_TRUE(Pending("*").empty());  // no half message, no part file
}

TEST_F(Copies, CopyIntoADayFileAppendsAndAFailedAppendIsCutBack) {
  const std::string otherPath = dir / "jq030102.txt";
  hmtest::WriteFile(otherPath, m[0]);
  ArchiveFileMessageSource other(otherPath);
  EXPECT_EQ(CopyMessagesTo(other, origin, Pick({1, 2}), TransferMode::Copy).copied, 2);
  // The cut message again gains its "." line when appended to a day file.
  EXPECT_EQ(hmtest::ReadFile(otherPath), m[0] + m[1] + m[2] + "\r\n.\r\n");
  const std::string before = hmtest::ReadFile(otherPath);
  {
    // Only 20 more bytes fit, fewer than m[1] has, so the append fails part way. The day file must
    // be cut back to its earlier bytes, and because the move failed, the origin keeps m[1].
    avwrtest::FileSizeLimit limit(before.size() + 20);
    EXPECT_EQ(CopyMessagesTo(other, origin, Pick({1}), TransferMode::Move).failed, 1);
  }
  EXPECT_EQ(hmtest::ReadFile(otherPath), before);
  EXPECT_EQ(hmtest::ReadFile(dayFile), Joined(m));
}

TEST_F(Copies, NothingHappensOntoTheSameSourceOrOneThatTakesNone) {
  // A move onto its own source copies nothing, and an EmptyMessageSource takes nothing; the
  // origin's bytes stay the same.
  EXPECT_EQ(CopyMessagesTo(origin, origin, Pick({0}), TransferMode::Move).copied, 0);
  EmptyMessageSource none;
  EXPECT_EQ(CopyMessagesTo(none, origin, Pick({0}), TransferMode::Move).copied, 0);
  EXPECT_EQ(hmtest::ReadFile(dayFile), Joined(m));
}

TEST_F(Copies, APendingFileListsAndDeletes) {
  // A file made in the pending folder lists back through FolderMessageSource with its values and
  // can be deleted there.
  CopyMessagesTo(pending, origin, Pick({0}), TransferMode::Copy);
  pending.Exists();
  pending.Open();
  ASSERT_EQ(pending.Count(), 1);
  auto listed = pending.GetMessage(0);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->from, "a@x");
  EXPECT_TRUE(pending.Delete(*listed));
  EXPECT_TRUE(Pending().empty());
}

TEST(MessageNames, OnlyASafeFormatWithOneNumberIsUsed) {
  struct Row {
    const char* format;
    bool ok;
    const char* name;
  };
  // 42 is 0x2a, so "msg%05x.msg" gives "msg0002a.msg" and "%X%%.msg" gives "2A%.msg". A format is
  // refused when it has no number or two numbers, a "%s" or "%n" field, a folder step, or a width
  // too big.
  const std::vector<Row> rows = {
      {"msg%05x.msg", true, "msg0002a.msg"},
      {"m%d.eml", true, "m42.eml"},
      {"%X%%.msg", true, "2A%.msg"},
      {"msg%s.msg", false, ""},
      {"msg%05x%05x.msg", false, ""},
      {"plain.msg", false, ""},
      {"../%05x.msg", false, ""},
      {"msg%n", false, ""},
      {"msg%0999999x", false, ""},
  };
  for (const Row& row : rows) {
    std::string name;
    EXPECT_EQ(FormatMessageName(row.format, 42, name), row.ok) << row.format;
    // The name is checked only when the format is accepted.
    if (row.ok) {
      EXPECT_EQ(name, row.name) << row.format;
    }
  }
}
