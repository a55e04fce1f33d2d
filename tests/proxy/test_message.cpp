// Mailbox entries and stored-message files.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sys/stat.h>

#include "appvalues.h"
#include "message.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary tree whose data, common and global directories are named by the
// three environment variables, and DataRoot points at dir/root, so spool files land in root/state
// and root/pending.
class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state and pending directories are created up front because the tests write spool files
    // straight into them, before any code under test runs.
    for (const char* d : {"data", "common", "global", "root/state", "root/pending"}) fs::create_directories(dir / d);
    DataRoot = dir / "root";
  }
  // The TempDir must be declared before the ScopedEnv members: members are built in declaration
  // order, and their values are read from dir's path.
  hmtest::TempDir dir;
  hmtest::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").c_str()};
  hmtest::ScopedEnv common{"HOLLOWMERE_COMMON_ROOT", (dir / "common").c_str()};
  hmtest::ScopedEnv global{"HOLLOWMERE_GLOBAL_ROOT", (dir / "global").c_str()};
};

// The text read always ends in the CR LF "." CR LF terminator. An empty file gives the 5-byte
// terminator alone, and a missing terminator is added, so "A: b\r\n\r\nx" (9 bytes) becomes 14. Of
// two terminated messages only the first is taken, and a dot-stuffed line is kept as it stands.
TEST_F(MessageTest, ReadTextCases) {
  struct Case {
    std::string file;
    std::string text;
  } cases[] = {
      {"", "\r\n.\r\n"},                                                      // empty file
      {"A: b\r\n\r\nx\r\n.\r\n", "A: b\r\n\r\nx\r\n.\r\n"},                   // whole
      {"A: b\r\n\r\nx\r\n.\r\nB: c\r\n\r\ny\r\n.\r\n", "A: b\r\n\r\nx\r\n.\r\n"},  // two: the first
      {"A: b\r\n\r\nx", "A: b\r\n\r\nx\r\n.\r\n"},                           // no terminator
      {"A: b\r\n\r\n..dot\r\n.\r\n", "A: b\r\n\r\n..dot\r\n.\r\n"},         // stuffing stays
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    hmtest::WriteFile(dir / "f.msg", cases[i].file);
    // The size of 99 given here must be replaced: after ReadText both the size field and Size()
    // report the length of the text read.
    Message m(1, 99);
    m.ReadText(fopen((dir / "f.msg").c_str(), "rb"));
    EXPECT_TRUE(m.HasText());
    EXPECT_EQ(m.Text(), cases[i].text);
    EXPECT_EQ(m.size, static_cast<int>(cases[i].text.size()));
    EXPECT_EQ(m.Size(), static_cast<int>(cases[i].text.size()));
  }
}

// A server entry is known by its number and reports the size it was given. A local entry, named by
// spool id, has size -1 until its text is read, and Size() then falls back to the file's length.
TEST_F(MessageTest, EntriesAndTheirSizes) {
  Message server(3, 1234);
  EXPECT_FALSE(server.IsLocal());
  EXPECT_EQ(server.serverNumber, 3);
  EXPECT_EQ(server.Size(), 1234);

  // Spool files are named "msg", five lowercase hex digits, ".msg" under root/state. This one is
  // 10 + 2 + 2 + 6 + 2 + 3 = 25 bytes.
  hmtest::WriteFile(dir / "root/state/msg0abcd.msg", "Subject: r\r\n\r\nreport\r\n.\r\n");
  Message report("0abcd");
  EXPECT_TRUE(report.IsLocal());
  EXPECT_FALSE(report.HasText());
  EXPECT_EQ(report.size, -1);
  EXPECT_EQ(report.Size(), 25);  // the file's length
  Message missing("0dead");
  // A local entry whose file is absent reports 0, not -1.
  EXPECT_EQ(missing.Size(), 0);
  FILE* f = report.OpenSpool();
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(report.FilePath(), dir / "root/state/msg0abcd.msg");

  hmtest::WriteFile(dir / "root/pending/msg00001.msg", "S: p\r\n\r\np\r\n.\r\n");
  // Built from an open file and a path under root/pending, the entry counts as pending and its
  // text is read at once.
  Message pending(fopen((dir / "root/pending/msg00001.msg").c_str(), "rb"), (dir / "root/pending/msg00001.msg").c_str());
  EXPECT_TRUE(pending.IsLocal() && pending.IsPending());
  EXPECT_EQ(pending.Text(), "S: p\r\n\r\np\r\n.\r\n");

  // Generated ids: the pattern, and two in the same second differ.
  std::regex pattern("HM[0-9a-f]{8}[0-9]{14}");
  // Generated ids are "HM", eight hex digits and fourteen decimal digits. Both entries above
  // generated one.
  EXPECT_TRUE(std::regex_match(report.uniqueId, pattern)) << report.uniqueId;
  // The two entries were made within the same second, yet their ids still differ.
  EXPECT_NE(report.uniqueId, pending.uniqueId);

  Message longId(1, 1);
  // An 85-character id is cut to 79 characters.
  longId.SetUniqueId(std::string(85, 'u'));
  EXPECT_EQ(longId.uniqueId.size(), 79u);
}

// Load takes only ids of exactly five lowercase hex digits. Paths, upper case, four or six digits,
// the empty id and non-hex ids are refused without reading anything, and a well-formed id whose
// file is absent fails as well.
TEST_F(MessageTest, LoadTakesOnlySpoolIds) {
  hmtest::WriteFile(dir / "root/state/msg00a01.msg", "A: b\r\n\r\n.\r\n");
  Message m(1, 50);
  EXPECT_TRUE(m.Load("00a01"));
  EXPECT_EQ(m.Text(), "A: b\r\n\r\n.\r\n");
  EXPECT_EQ(m.FilePath(), dir / "root/state/msg00a01.msg");
  for (const char* bad : {"../x", "00A01", "0a01", "00a011", "", "zzzzz"}) {
    Message other(1, 50);
    EXPECT_FALSE(other.Load(bad)) << bad;
    EXPECT_FALSE(other.HasText());
  }
  Message gone(1, 50);
  EXPECT_FALSE(gone.Load("00b02"));
}

// CreateSpoolFile gives back a new file in root/state with mode 0600, and fills in the id and path
// it chose.
TEST_F(MessageTest, SpoolFilesAreNewAndNeverOverwrite) {
  std::string id1, path1, id2, path2;
  FILE* a = CreateSpoolFile(id1, path1);
  ASSERT_NE(a, nullptr);
  fputs("first", a);
  fclose(a);
  EXPECT_TRUE(IsSpoolId(id1));
  EXPECT_EQ(path1, dir / ("root/state/msg" + id1 + ".msg"));
  struct stat st {};
  ASSERT_EQ(stat(path1.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The next numbers are taken already: they are skipped, not overwritten.
  int next = std::stoi(id1, nullptr, 16) + 1;
  char name[32];
  for (int i = 0; i < 3; ++i) {
    // The names are formed as the spool files name them, so the three numbers after id1 count as
    // taken.
    snprintf(name, sizeof name, "root/state/msg%05x.msg", next + i);
    hmtest::WriteFile(dir / name, "taken");
  }
  FILE* b = CreateSpoolFile(id2, path2);
  ASSERT_NE(b, nullptr);
  fclose(b);
  // The three taken numbers are passed over. If id1 is 00001, then next is 2; 2, 3 and 4 are
  // taken, and id2 is 5, which is next + 3.
  EXPECT_EQ(std::stoi(id2, nullptr, 16), next + 3);
  for (int i = 0; i < 3; ++i) {
    snprintf(name, sizeof name, "root/state/msg%05x.msg", next + i);
    // None of the taken files was written to.
    EXPECT_EQ(hmtest::ReadFile(dir / name), "taken");
  }
  EXPECT_EQ(hmtest::ReadFile(path1), "first");
}

// DeleteSpoolFile reports success both when it removes the file and when the file is already gone.
TEST_F(MessageTest, DeleteSpoolFile) {
  hmtest::WriteFile(dir / "root/state/msg00001.msg", "x");
  EXPECT_TRUE(DeleteSpoolFile((dir / "root/state/msg00001.msg").c_str()));
  EXPECT_FALSE(fs::exists(dir / "root/state/msg00001.msg"));
  EXPECT_TRUE(DeleteSpoolFile((dir / "root/state/msg00001.msg").c_str()));  // missing counts as deleted
}

TEST_F(MessageTest, Descriptor) {
  // The path need not exist. The descriptor copies it, takes the fixed envelope addresses, and
  // this test asks only that the id is positive.
  MessageDescriptor d = MakeMessageDescriptor("/x/msg00001.msg");
  EXPECT_EQ(d.size, static_cast<int32_t>(sizeof(MessageDescriptor)));
  EXPECT_STREQ(d.spoolPath, "/x/msg00001.msg");
  EXPECT_STREQ(d.envelopeSender, kEnvelopeSender);
  EXPECT_STREQ(d.envelopeRecipient, kEnvelopeRecipient);
  EXPECT_GT(d.id, 0);
  for (int o : d.options) EXPECT_EQ(o, 1);
  EXPECT_EQ(d.optionBytes[0] | d.optionBytes[1], 0);
  EXPECT_EQ(d.lastOption, 0);
}

// The descriptor's id is the spool file's hex number. The next CreateSpoolFile gets exactly that
// number + 1, so making the descriptor used up no number of its own.
TEST_F(MessageTest, DescriptorTakesTheSpoolFilesNumberWithoutADrawOfItsOwn) {
  std::string id1, path1, id2, path2;
  FILE* a = CreateSpoolFile(id1, path1);
  ASSERT_NE(a, nullptr);
  fclose(a);
  MessageDescriptor d = MakeMessageDescriptor(path1.c_str());
  EXPECT_EQ(d.id, std::stoi(id1, nullptr, 16));
  FILE* b = CreateSpoolFile(id2, path2);  // one number per message: the next one
  ASSERT_NE(b, nullptr);
  fclose(b);
  EXPECT_EQ(std::stoi(id2, nullptr, 16), d.id + 1);
}

// Only a last path part of "msg", five lowercase hex digits and ".msg" gives a number. Anything
// else, including null and "", gives -1, which cannot clash with the valid number 0 of
// msg00000.msg.
TEST(SpoolNumber, OfNames) {
  struct Case {
    const char* path;
    int number;
  } cases[] = {
      {"/x/state/msg00001.msg", 1},
      {"/x/state/msgfffff.msg", 0xfffff},
      {"msg0a0b0.msg", 0x0a0b0},
      {"/x/state/msg00000.msg", 0},
      {"/x/state/msg0001.msg", -1},    // four digits
      {"/x/state/msg000001.msg", -1},  // six digits
      {"/x/state/msg0000G.msg", -1},
      {"/x/state/msg0000A.msg", -1},   // upper case is not how names are formed
      {"/x/state/msg00001.txt", -1},
      {"/x/state/msg00001.msg_whole", -1},
      {"/x/msg00001.msg/other", -1},
      {"", -1},
      {nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "(null)");
    EXPECT_EQ(SpoolNumberOf(c.path), c.number);
  }
}

}  // namespace

// The session keeps the files it made as spool numbers: every spool id
// gives its number and comes back from it as it was.
TEST(SpoolNumber, OfIdsAndBack) {
  struct Case {
    const char* id;
    int number;
  } cases[] = {
      {"00001", 1},
      {"fffff", 0xfffff},
      {"0a0b0", 0x0a0b0},
      {"00000", 0},
      {"0001", -1},    // four digits
      {"000001", -1},  // six digits
      {"0000A", -1},   // upper case is not how ids are formed
      {"0000g", -1},
      {"", -1},
  };
  // Each valid id goes to its number and back unchanged, for example 0x0a0b0 back to "0a0b0":
  // zero-padded to five digits, in lower case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(SpoolIdNumber(c.id), c.number);
    if (c.number >= 0) {
      EXPECT_EQ(SpoolIdText(static_cast<uint32_t>(c.number)), c.id);
    }
  }
}
