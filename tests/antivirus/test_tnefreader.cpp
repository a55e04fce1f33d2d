// The TNEF record walk: title before and after the data, several
// components, cut streams, hostile lengths, and the ClamAV test file.
#include "tnefreader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "attachment_streams.h"
#include "testsupport.h"

namespace {

// Deleter for the unique_ptr below: when the pointer goes out of scope, the temporary stream is
// closed with fclose.
struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Writes the bytes to a tmpfile and rewinds it, so TnefReader::Walk starts reading at the
// signature, byte 0.
FilePtr BytesFile(const std::string& bytes) {
  FILE* f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  return FilePtr(f);
}

// What the callback saw for one component: its title, the length its data record declared, and the
// bytes actually copied. The data can be shorter than the length when the stream is cut. The
// defaulted == lets EXPECT_EQ compare whole vectors.
struct Found {
  std::string title;
  uint64_t length;
  std::string data;
  bool operator==(const Found&) const = default;
};

// Prints only the data's size, so a failure with a long payload stays readable.
std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << "{" << f.title << ", " << f.length << ", " << f.data.size() << " bytes}";
}

// The callback copies at most the declared length from the walk's file into a second tmpfile with
// CopyBounded, then reads it back byte by byte. A cut record therefore yields what the stream
// still holds, not the declared length.
TnefReader::Outcome Walk(const std::string& bytes, std::vector<Found>& found) {
  FilePtr f = BytesFile(bytes);
  return TnefReader::Walk(f.get(), [&](FILE* file, uint64_t length, const std::string& title) {
    std::string data;
    FILE* sink = tmpfile();
    CopyBounded(file, length, sink);
    rewind(sink);
    for (int c; (c = getc(sink)) != EOF;) data.push_back(static_cast<char>(c));
    fclose(sink);
    found.push_back({title, length, data});
  });
}

using Order = hmtest::TnefBuilder::TitleOrder;
using Outcome = TnefReader::Outcome;

struct WalkCase {
  const char* what;
  std::string bytes;
  Outcome outcome;
  std::vector<Found> found;
};

// Each stream comes from TnefBuilder and is then altered where needed: titles on either side of
// the data, lengths far past the end, cut tails, an id-0 record, a zero level byte.
TEST(TnefReader, FindsEveryComponent) {
  std::string two = hmtest::TnefBuilder().Attachment("a.txt", "first").Attachment("b.exe", "second").bytes();
  std::string late = hmtest::TnefBuilder().Attachment("late.exe", "payload", Order::AfterData).bytes();
  std::string huge = hmtest::TnefBuilder().RecordWithLength(2, TnefReader::kAttachTitle, 0xFFFFFFFF, "x.exe").bytes();
  // The title "d.bin\0" is 6 bytes and is expected back as "d.bin". The data record declares
  // 0xFFFFFFF0 bytes but only "only this" (9 bytes) follows. The expected data is the stream's
  // last 11 bytes, and the outcome is Cut.
  std::string hugeData = hmtest::TnefBuilder()
                             .Record(2, TnefReader::kAttachTitle, std::string("d.bin\0", 6))
                             .RecordWithLength(2, TnefReader::kAttachData, 0xFFFFFFF0, "only this")
                             .bytes();
  // A 400-character title comes back cut to kMaxTitle characters, with the walk still Complete.
  std::string longTitle = hmtest::TnefBuilder().Attachment(std::string(400, 't'), "z").bytes();
  // The data "complete data" is 13 bytes; after the cut below, 13 - 4 = 9 bytes ("complete ")
  // arrive, while the reported length stays 13.
  std::string cutData = hmtest::TnefBuilder().Attachment("c.exe", "complete data").bytes();
  cutData.resize(cutData.size() - 6);  // checksum and the data's last 4 bytes gone
  std::string zeroId = hmtest::TnefBuilder().bytes();
  zeroId += std::string("\x02\0\0\0\0", 5);  // a record of id 0, nothing after it
  // After the id-0 record comes the tail of a second built stream, taken from its byte 6 +
  // 2*(1+4+4+2) + 4 + 24 = 56. The walk must step past the id-0 record and still find
  // "after.zero".
  zeroId += hmtest::TnefBuilder().Attachment("after.zero", "ok").bytes().substr(6 + 2 * (1 + 4 + 4 + 2) + 4 + 24);
  // The first 6 bytes alone give Complete with nothing found; the first 5 give Cut.
  std::string signatureOnly = two.substr(0, 6);
  // A data record with no title before it is pending when a new attachment starts; the new
  // attachment drops it, so only "next.exe" is reported.
  std::string newAttachmentDropsPending = hmtest::TnefBuilder()
                                              .Record(2, TnefReader::kAttachData, "orphan")
                                              .Attachment("next.exe", "kept")
                                              .bytes();
  // A zero level byte right after the signature and key stops the walk as Complete, before the
  // records of "never.exe" that follow it.
  std::string levelZero = hmtest::TnefBuilder().bytes() + std::string(1, '\0') +
                          hmtest::TnefBuilder().Attachment("never.exe", "x").bytes().substr(6);
  const std::vector<WalkCase> cases = {
      {"two components", two, Outcome::Complete, {{"a.txt", 5, "first"}, {"b.exe", 6, "second"}}},
      {"title after the data", late, Outcome::Complete, {{"late.exe", 7, "payload"}}},
      {"a title length past the end", huge, Outcome::Cut, {}},
      {"a data length past the end: what is there", hugeData, Outcome::Cut, {{"d.bin", 0xFFFFFFF0, hugeData.substr(hugeData.size() - 11)}}},
      {"a long title is cut", longTitle, Outcome::Complete, {{std::string(TnefReader::kMaxTitle, 't'), 1, "z"}}},
      {"cut inside the data", cutData, Outcome::Cut, {{"c.exe", 13, "complete "}}},
      {"a record of id 0", zeroId, Outcome::Complete, {{"after.zero", 2, "ok"}}},
      {"signature and key only", signatureOnly, Outcome::Complete, {}},
      {"cut inside the key", two.substr(0, 5), Outcome::Cut, {}},
      {"no signature", "not a tnef stream", Outcome::NotTnef, {}},
      {"empty", "", Outcome::NotTnef, {}},
      {"a new attachment forgets data without a title", newAttachmentDropsPending, Outcome::Complete, {{"next.exe", 4, "kept"}}},
      {"level 0 ends the stream", levelZero, Outcome::Complete, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Found> found;
    EXPECT_EQ(Walk(c.bytes, found), c.outcome);
    EXPECT_EQ(found, c.found);
  }
}

// Every prefix of a 2-component stream, from 0 bytes to the whole, must end the walk. No prefix
// may give more than 2 components or more than 100 data bytes, the larger attachment. Only the
// full length is checked for Complete with both found.
TEST(TnefReader, EveryCutOfAStreamEndsTheWalk) {
  std::string full = hmtest::TnefBuilder()
                         .Attachment("one.exe", std::string(100, 'a'))
                         .Attachment("two.exe", std::string(50, 'b'), Order::AfterData)
                         .bytes();
  for (size_t n = 0; n <= full.size(); ++n) {
    std::vector<Found> found;
    Outcome o = Walk(full.substr(0, n), found);
    EXPECT_LE(found.size(), 2u);
    if (n == full.size()) {
      EXPECT_EQ(o, Outcome::Complete);
      EXPECT_EQ(found.size(), 2u);
    }
    for (const auto& f : found) EXPECT_LE(f.data.size(), 100u);
  }
}

// The test file's last record is cut, yet its one component, clam.exe, must come out byte for byte
// equal to the separate clam.exe test file.
TEST(TnefReader, ClamAVTestFileWithItsCutLastRecord) {
  HM_REQUIRE(hmtest::HaveClamTestFiles(), "clamav-testfiles");
  std::vector<Found> found;
  EXPECT_EQ(Walk(hmtest::ClamTestFile("clam.tnef"), found), Outcome::Cut);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].title, "clam.exe");
  EXPECT_EQ(found[0].data, hmtest::ClamTestFile("clam.exe"));
}

}  // namespace
