// The transfer block: its bytes, and what a paste takes from it (only a
// copy this process made and still knows, for a source still there).
#include "transferblock.h"

#include <gtest/gtest.h>

#include <cstring>

#include "archivefilemessagesource.h"
#include "storedmessages.h"
#include "testsupport.h"

using namespace avwr;

namespace {

// The fixture is a day file of three messages. `picked` holds the first and the third.
class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    hmtest::WriteFile(path, avwrtest::Stored("a@x", "one") + avwrtest::Stored("b@x", "two") +
                                avwrtest::Stored("c@x", "three"));
    source.Open();
    // The dereference assumes both indices exist in the freshly opened file.
    for (int i : {0, 2}) picked.push_back(*source.GetMessage(i));
  }
  hmtest::TempDir dir;
  std::string path = dir / "jq030101.txt";
  ArchiveFileMessageSource source{path};
  std::vector<ListedMessage> picked;
  TransferRegistry registry;
};

// Returns a copy of the bytes with the four bytes at `at` replaced by `v`, in host byte order. The
// rows use it to alter single fields of a good block.
std::string WithU32(std::string bytes, size_t at, uint32_t v) {
  std::memcpy(bytes.data() + at, &v, sizeof v);
  return bytes;
}

}  // namespace

TEST_F(Transfer, LayoutAndRoundTrip) {
  std::string bytes = registry.Make(source, picked);
  // The block is a 12-byte head plus 4 bytes per index, so two indices give 20. The rows below
  // alter the head at offsets 0, 4 and 8, and the second index at offset 16.
  ASSERT_EQ(bytes.size(), 12u + 4 * 2);
  TransferBlock block;
  ASSERT_EQ(DecodeTransferBlock(bytes, block), TransferCheck::Taken);
  EXPECT_NE(block.token, 0u);
  EXPECT_EQ(block.sourceId, source.id());
  EXPECT_EQ(block.indices, (std::vector<uint32_t>{0, 2}));
  MessageSource* from = nullptr;
  std::vector<ListedMessage> taken;
  ASSERT_EQ(registry.Take(bytes, from, taken), TransferCheck::Taken);
  EXPECT_EQ(from, &source);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[1].subject, "three");
  EXPECT_EQ(registry.SourceOf(bytes), &source);
}

TEST_F(Transfer, RefusesWhatItDidNotMake) {
  const std::string good = registry.Make(source, picked);
  struct Row {
    const char* what;
    std::string bytes;
    TransferCheck want;
  };
  const std::vector<Row> rows = {
      {"empty", "", TransferCheck::WrongLength},
      {"shorter than its head", good.substr(0, 11), TransferCheck::WrongLength},
      {"one index missing", good.substr(0, good.size() - 4), TransferCheck::WrongLength},
      {"a byte too many", good + "x", TransferCheck::WrongLength},
      {"n larger than the indices", WithU32(good, 8, 1000000), TransferCheck::WrongLength},
      {"another program's token (the same format name)", WithU32(good, 0, 0x12345678), TransferCheck::ForeignToken},
      {"an index out of range", WithU32(good, 16, 7), TransferCheck::IndexOutOfRange},
      {"another source", WithU32(good, 4, source.id() + 1000), TransferCheck::UnknownSource},
  };
  for (const Row& row : rows) {
    // `from` starts as a non-null sentinel, so the check below shows that Take sets it to nullptr
    // on every refusal.
    MessageSource* from = reinterpret_cast<MessageSource*>(1);
    std::vector<ListedMessage> taken;
    EXPECT_EQ(registry.Take(row.bytes, from, taken), row.want) << row.what;
    EXPECT_EQ(from, nullptr) << row.what;
    EXPECT_TRUE(taken.empty()) << row.what;
  }
}

TEST_F(Transfer, ASourceThatWentIsRefused) {
  std::string bytes;
  {
    ArchiveFileMessageSource gone(path);
    gone.Open();
    // The block is made while `gone` exists. `gone` is destroyed at the brace, so its id is no
    // longer known, even though `source` reads the same path.
    bytes = registry.Make(gone, {*gone.GetMessage(1)});
  }
  MessageSource* from = nullptr;
  std::vector<ListedMessage> taken;
  EXPECT_EQ(registry.Take(bytes, from, taken), TransferCheck::UnknownSource);
}

TEST_F(Transfer, OnlyTheLastCopiesAreKept) {
  const std::string first = registry.Make(source, picked);
  // Once kTransfersKept newer blocks have been made, the first token is forgotten. It is refused
  // as if another program had made it.
  for (size_t i = 0; i < kTransfersKept; ++i) registry.Make(source, picked);
  MessageSource* from = nullptr;
  std::vector<ListedMessage> taken;
  EXPECT_EQ(registry.Take(first, from, taken), TransferCheck::ForeignToken);
}
