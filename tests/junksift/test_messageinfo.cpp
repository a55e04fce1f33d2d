// The message view: opening, parts and their selection, user macros, the
// address cursor, and the whole-message download for header-only spool
// files (the message's source is played by the fixture).
#include <gtest/gtest.h>


#include "messageinfo_fixture.h"
#include "messagesource.h"

using hmtest::StoredMessage;
using hmtest::ViewFixture;

namespace {

// MessageSize comes from the source (the fake's 4321), not from the spool file. Part 1 is selected
// without counting the parts.
TEST(MessageInfoTest, OpenReadsPartOneAndTakesTheSourceSize) {
  ViewFixture f;
  f.source.size = 4321;
  ASSERT_TRUE(f.view->Open(&f.descriptor));
  EXPECT_TRUE(f.view->IsOpen());
  EXPECT_EQ(f.view->SelectedNumber(), 1);
  EXPECT_EQ(f.view->MessageSize(), 4321);
  EXPECT_FALSE(f.view->PartsCounted());
  EXPECT_EQ(f.Field("SUBJECT"), "Cheap pills FREE today");
}

TEST(MessageInfoTest, MissingSpoolFileIsLoggedAndLeavesTheViewClosed) {
  ViewFixture f;
  // The descriptor points at a file that was never written.
  std::string gone = f.env.dir / "msg0dead.msg";
  MessageDescriptor d = MakeMessageDescriptor(gone.c_str());
  f.view->Reset(&d, &f.source);
  EXPECT_FALSE(f.view->Open(&d));
  EXPECT_FALSE(f.view->IsOpen());
  // With no file open, every part operation gives its empty answer: null, 0 or false.
  EXPECT_EQ(f.view->OpenSelectedPart(), nullptr);
  EXPECT_EQ(f.view->GetSegmentCount(), 0);
  EXPECT_FALSE(f.view->SelectSegment(1));
  EXPECT_FALSE(f.view->WildcardMatchBody("*"));
  EXPECT_NE(f.env.Log().find("mailmgr: Unable to open " + gone), std::string::npos);
}

// Open on an already open view returns true but keeps its first file. Only Reset closes it and
// clears the selection; the next field read then opens the new file.
TEST(MessageInfoTest, OpeningAnOpenViewKeepsItsFileOnlyResetTakesANewOne) {
  ViewFixture f;
  std::string other = f.env.dir / "msg00002.msg";
  hmtest::WriteFile(other, StoredMessage("Subject: other\n\nbody\n"));
  MessageDescriptor d2 = MakeMessageDescriptor(other.c_str());
  ASSERT_TRUE(f.view->Open(&f.descriptor));
  EXPECT_TRUE(f.view->Open(&d2));
  EXPECT_EQ(f.Field("SUBJECT"), "Cheap pills FREE today");
  f.view->Reset(&d2, &f.source);
  EXPECT_FALSE(f.view->IsOpen());
  EXPECT_EQ(f.view->SelectedNumber(), 0);
  EXPECT_EQ(f.Field("SUBJECT"), "other");
}

// Macro numbers 0 and 6 are ignored, while 2 and 5 are kept. Macros survive Reset and appear as
// USERn fields of part 1; an unset one reads as empty.
TEST(MessageInfoTest, UserMacrosOutliveAResetAndEnterTheNextPartOne) {
  ViewFixture f;
  f.view->SetUserMacro(2, "second");
  f.view->SetUserMacro(6, "ignored");
  f.view->SetUserMacro(0, "ignored");
  EXPECT_EQ(f.Field("USER2"), "second");
  f.view->Reset(&f.descriptor, &f.source);
  EXPECT_EQ(f.view->UserMacro(2), "second");
  EXPECT_EQ(f.Field("USER2"), "second");
  EXPECT_EQ(f.Field("USER5"), "");  // empty macros are entries too
  f.view->ClearUserMacros();
  EXPECT_EQ(f.view->UserMacro(2), "");
}

// The count includes container parts. The two-leaf message gives its container plus 2 leaves, 3 in
// all. The nested one gives outer, inner and three leaves, 5 in all.
TEST(MessageInfoTest, SegmentCountsAndSelection) {
  struct Case {
    const char* name;
    std::string text;
    int count;
  };
  const Case cases[] = {
      {"plain", hmtest::kPlainMessage, 1},
      {"two leaves", hmtest::kMultipartMessage, 3},
      {"nested", "Content-Type: multipart/mixed; boundary=a\n\n--a\nContent-Type: multipart/alternative; "
                 "boundary=b\n\n--b\n\none\n--b\n\ntwo\n--b--\n--a\n\nthree\n--a--\n",
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewFixture f(c.text);
    EXPECT_FALSE(f.view->SelectSegment(0));
    EXPECT_TRUE(f.view->SelectSegment(1));
    EXPECT_FALSE(f.view->PartsCounted()) << "part 1 needs no parse";
    // An out-of-range number fails, but it forces the parts to be counted and leaves part 1
    // selected.
    EXPECT_FALSE(f.view->SelectSegment(c.count + 1));
    EXPECT_TRUE(f.view->PartsCounted());
    EXPECT_EQ(f.view->SelectedNumber(), 1);
    EXPECT_EQ(f.view->GetSegmentCount(), c.count);
    EXPECT_EQ(f.view->GetSegmentCount(), c.count) << "a second count appends nothing";
    // The highest valid number succeeds and becomes the selection.
    EXPECT_EQ(f.view->SelectSegment(c.count), true);
    EXPECT_EQ(f.view->SelectedNumber(), c.count);
  }
}

// Part 1 is the multipart container: it has no decoded body, but its raw body holds the leaves'
// text. Part 3's raw body keeps its transfer-encoded form, while the decoded body is plain text.
TEST(MessageInfoTest, BodyTestsOnTheSelectedPart) {
  ViewFixture f(hmtest::kMultipartMessage);
  EXPECT_FALSE(f.view->WildcardMatchBody("*")) << "a multipart part has no decoded body";
  EXPECT_TRUE(f.view->WildcardMatchRawBody("*first leaf*"));
  ASSERT_TRUE(f.view->SelectSegment(3));
  EXPECT_TRUE(f.view->WildcardMatchBody("second leaf says winner*"));
  EXPECT_TRUE(f.view->WildcardMatchRawBody("c2Vjb25k*"));
  // A null pattern matches nothing.
  EXPECT_FALSE(f.view->WildcardMatchBody(nullptr));
}

// Commas inside a quoted name do not split entries, and an entry's <...> gives its address. At the
// end NextAddress returns false and empties its output.
TEST(MessageInfoTest, AddressCursorWalksTheEntries) {
  ViewFixture f;
  std::string a;
  f.view->StartAddresses(std::string("\"Doe, John\" <john@example.com>,  jane@example.org"));
  ASSERT_TRUE(f.view->NextAddress(a));
  EXPECT_EQ(a, "john@example.com");
  ASSERT_TRUE(f.view->NextAddress(a));
  EXPECT_EQ(a, "jane@example.org");
  EXPECT_FALSE(f.view->NextAddress(a));
  EXPECT_EQ(a, "");

  // An entry's "<" belongs to that entry only.
  f.view->StartAddresses(std::string("first@example.com, Second <second@example.com>"));
  ASSERT_TRUE(f.view->NextAddress(a));
  EXPECT_EQ(a, "first@example.com");
  ASSERT_TRUE(f.view->NextAddress(a));
  EXPECT_EQ(a, "second@example.com");

  // An unclosed quote runs to the end of the text.
  f.view->StartAddresses(std::string("\"open, quote <x@example.com>, y@example.com"));
  ASSERT_TRUE(f.view->NextAddress(a));
  EXPECT_EQ(a, "x@example.com");
  // Everything after the open quote, the second address included, is one entry.
  EXPECT_FALSE(f.view->NextAddress(a));

  // Both no text and empty text give no entry.
  f.view->StartAddresses(std::nullopt);
  EXPECT_FALSE(f.view->NextAddress(a));
  f.view->StartAddresses(std::string(""));
  EXPECT_FALSE(f.view->NextAddress(a));
}

// The header-only spool file becomes the whole message when a body is
// needed; header tests never fetch it.
TEST(MessageInfoTest, HeaderOnlyMessageIsDownloadedForABody) {
  std::string whole = hmtest::kMultipartMessage;
  // The +2 keeps the blank line that ends the header. If "\n\n" starts at 30, the header is the
  // first 32 bytes.
  std::string header = whole.substr(0, whole.find("\n\n") + 2);
  ViewFixture f(header);
  f.source.headerOnly = true;
  f.source.download = [&] {
    f.Rewrite(whole);
    return true;
  };
  EXPECT_EQ(f.Field("SUBJECT"), "parts");
  f.view->StartAddresses(std::string("a@example.com, b@example.com"));
  std::string a;
  ASSERT_TRUE(f.view->NextAddress(a));
  // Header fields and the address cursor work from the header-only file, so no download happens
  // yet.
  EXPECT_EQ(f.source.downloads, 0);

  ASSERT_TRUE(f.view->SelectSegment(3));
  // Selecting a part beyond part 1 needs the body, which fetches the whole message exactly once.
  EXPECT_EQ(f.source.downloads, 1);
  EXPECT_TRUE(f.view->WildcardMatchBody("second leaf*"));
  EXPECT_EQ(f.view->GetSegmentCount(), 3);
  EXPECT_EQ(f.source.downloads, 1);
  ASSERT_TRUE(f.view->NextAddress(a)) << "the rule's address cursor survives the download";
  EXPECT_EQ(a, "b@example.com");
}

TEST(MessageInfoTest, DownloadAfterASelectionSelectsPartOneAgain) {
  std::string whole = std::string("Subject: x\n\nthe whole body\n");
  ViewFixture f(hmtest::kMultipartMessage);
  ASSERT_TRUE(f.view->SelectSegment(2));
  // The session now says header-only (the analysis spooled it so); the
  // body test fetches it and the parts are read anew.
  f.source.headerOnly = true;
  // The download rewrites the spool file with a different message, so the parts read before it no
  // longer apply.
  f.source.download = [&] {
    f.Rewrite(whole);
    return true;
  };
  EXPECT_TRUE(f.view->WildcardMatchBody("the whole body*"));
  // After the download the view is reopened: part 1 is selected again and the parts are uncounted.
  EXPECT_EQ(f.view->SelectedNumber(), 1);
  EXPECT_FALSE(f.view->PartsCounted());
}

// When the download fails, the body test is false after a single attempt. The view reopens on the
// header file, so header fields and a count of 1 still work.
TEST(MessageInfoTest, FailedDownloadReopensTheHeader) {
  ViewFixture f("Subject: only the header\n\n");
  f.source.headerOnly = true;
  f.source.download = [] { return false; };
  EXPECT_FALSE(f.view->WildcardMatchBody("*x*"));
  EXPECT_EQ(f.source.downloads, 1);
  EXPECT_TRUE(f.view->IsOpen());
  EXPECT_EQ(f.Field("SUBJECT"), "only the header");
  EXPECT_EQ(f.view->GetSegmentCount(), 1);
}

TEST(MessageInfoTest, CloseKeepsThePartsUntilReset) {
  ViewFixture f;
  ASSERT_TRUE(f.view->Open(&f.descriptor));
  // Close drops the file but keeps the parsed parts, so IsOpen stays true. Only Reset reopens a
  // readable file.
  f.view->Close();
  EXPECT_FALSE(f.view->PartSource()) << "nothing to read from";
  EXPECT_TRUE(f.view->IsOpen());
  EXPECT_NE(f.view->FirstPart(), nullptr);
  EXPECT_EQ(f.view->OpenSelectedPart(), nullptr) << "no file to read from";
  f.view->Reset(&f.descriptor, &f.source);
  EXPECT_NE(f.view->OpenSelectedPart(), nullptr);
}

// A source that counts how often its size is asked.
class CountingSource : public hmtest::FakeMessageSource {
 public:
  // MessageSize is const, so the counter it bumps must be mutable.
  int MessageSize() const override {
    ++asked;
    return FakeMessageSource::MessageSize();
  }
  mutable int asked = 0;
};

// The size is asked of the source once per opening, when first needed,
// and a download's new size is the one seen after it.
TEST(MessageInfoTest, SizeIsAskedOncePerOpening) {
  // The size is not asked at Open; it is asked on the first MessageSize and then kept. The
  // download in EnsureLoaded makes the next MessageSize ask again, so 5000 is seen and asked
  // becomes 2.
  ViewFixture f;
  CountingSource source;
  source.size = 4321;
  source.headerOnly = true;
  source.download = [&] {
    source.size = 5000;
    return true;
  };
  f.view->Reset(&f.descriptor, &source);
  ASSERT_TRUE(f.view->Open(&f.descriptor));
  EXPECT_EQ(source.asked, 0);
  EXPECT_EQ(f.view->MessageSize(), 4321);
  EXPECT_EQ(f.view->MessageSize(), 4321);
  EXPECT_EQ(source.asked, 1);
  f.view->EnsureLoaded(&f.descriptor);
  EXPECT_EQ(source.downloads, 1);
  EXPECT_EQ(f.view->MessageSize(), 5000);
  EXPECT_EQ(source.asked, 2);
}

TEST(MessageInfoTest, AMessageFileSourceGivesItsSizeAndNeverDownloads) {
  hmtest::ViewFixture f;
  // A file source reports the spool file's byte length and has the whole message already, so body
  // tests need no download.
  MessageFileSource source(f.path);
  f.view->Reset(&f.descriptor, &source);
  ASSERT_TRUE(f.view->Open(&f.descriptor));
  EXPECT_EQ(f.view->MessageSize(), static_cast<int>(hmtest::ReadFile(f.path).size()));
  EXPECT_TRUE(f.view->WildcardMatchBody("*free shipping*"));
  EXPECT_EQ(f.view->GetSegmentCount(), 1);
}

// The view reads every spool file into room it keeps from message to
// message; a message bigger than that room is read into room of its own,
// which goes when the view closes.
TEST(MessageInfoTest, ClosingAfterABigMessageGivesItsRoomBack) {
  // After a normal message, the room kept between messages is non-zero and at most
  // kViewKeptReadRoom.
  ViewFixture f;
  ASSERT_TRUE(f.view->Open(&f.descriptor));
  f.view->Close();
  const size_t kept = f.view->ReadRoom();
  EXPECT_GT(kept, size_t{0});
  EXPECT_LE(kept, kViewKeptReadRoom);

  // Three times the kept room plus the plain message forces room of its own, which Close frees
  // down to 0.
  std::string big = std::string(hmtest::kPlainMessage) + std::string(3 * kViewKeptReadRoom, 'x') + "\n";
  std::string bigPath = f.env.dir / "msg00002.msg";
  hmtest::WriteFile(bigPath, StoredMessage(big));
  MessageDescriptor d = MakeMessageDescriptor(bigPath.c_str());
  f.view->Reset(&d, &f.source);
  ASSERT_EQ(f.view->GetSegmentCount(), 1);
  EXPECT_EQ(f.Field("SUBJECT"), "Cheap pills FREE today");
  EXPECT_EQ(f.view->HeldText().size(), StoredMessage(big).size());
  EXPECT_GT(f.view->ReadRoom(), 3 * kViewKeptReadRoom);
  f.view->Close();
  EXPECT_EQ(f.view->ReadRoom(), size_t{0});
  EXPECT_TRUE(f.view->HeldText().empty());

  f.view->Reset(&f.descriptor, &f.source);
  ASSERT_TRUE(f.view->Open(&f.descriptor));
  EXPECT_EQ(f.Field("SUBJECT"), "Cheap pills FREE today");
  // The next normal message goes back to the kept room.
  EXPECT_LE(f.view->ReadRoom(), kViewKeptReadRoom);
}

// An empty spool file has no copy to read: the view reads it through a
// stream, as it does a file it cannot read whole.
TEST(MessageInfoTest, AnEmptySpoolFileIsReadThroughAStream) {
  // An empty spool file gives a stream part source, holds no text and still counts one part. After
  // Close no source is left.
  ViewFixture f;
  hmtest::WriteFile(f.path, "");
  ASSERT_TRUE(f.view->Open(&f.descriptor));
  EXPECT_FALSE(f.view->PartSource().InMemory());
  EXPECT_NE(f.view->PartSource().Stream(), nullptr);
  EXPECT_TRUE(f.view->HeldText().empty());
  EXPECT_EQ(f.view->GetSegmentCount(), 1);
  f.view->Close();
  EXPECT_FALSE(f.view->PartSource());
}

}  // namespace
