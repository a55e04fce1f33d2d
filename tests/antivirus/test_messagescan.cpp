// The message scan over the real engine and the project's signatures:
// the MIME walk (containers, enclosed messages, copy-through types,
// attachments, blocks inside text), the cleaned copy and its notices, and
// the copy replacing the spool file. The TNEF branches and the exact
// bytes of every decoder run on the on-access mode with a reader that
// judges each workfile by its content.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "attachment_streams.h"
#include "corpus.h"
#include "knownclean.h"
#include "md5.h"
#include "scanner_env.h"
#include "signaturefiles.h"
#include "storedform.h"

namespace {

// Hashes bytes with MD5 and spells the 16-byte digest as 32 lowercase hex characters, high nibble
// first. The tests use it to compare workfile contents with a known digest, and to record in a
// short form what the engine was handed.
std::string Md5Hex(const std::string& bytes) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
  unsigned char d[16];
  MD5Final(d, &ctx);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) {
    // A byte of 0xa7 gives 'a' from its high nibble and then '7' from its low nibble.
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// Counts overlapping matches, because each search restarts one character past the last match. For
// example, "aaa" with sought "aa" gives 2. An empty sought matches at every position 0..size, so
// it gives text.size()+1.
size_t Count(const std::string& text, const std::string& sought) {
  size_t n = 0;
  for (size_t at = text.find(sought); at != std::string::npos; at = text.find(sought, at + 1)) ++n;
  return n;
}

// The first line of every notice the scan writes into a cleaned copy. The tests count it to learn
// how many parts were withheld. It ends in CRLF because the copy is in stored form.
const std::string kNotice = "ALERT - Hollowmere Pro Virus Scanner - ALERT\r\n";

// A message scan in a private data root; the spool file is written in
// stored form.
struct WalkEnv : ScannerEnv {
  // The cleaned copy sits next to the spool file under the spool's name plus "_vtmp". Tests check
  // that it is absent to confirm that a clean message got no copy.
  std::string copyPath = spool + "_vtmp";

  // The state folder must exist before the spool file is written. Stored form turns LF line ends
  // into CRLF and doubles a leading dot: the first walk case expects "hello\r\n..dot\r\n" for
  // "hello\n.dot\n".
  void Spool(const std::string& text) {
    tw::MakeFolders(data + "/state");
    hmtest::WriteFile(spool, tw::ToStoredForm(text));
  }
  std::string SpoolText() const { return hmtest::ReadFile(spool); }
  std::string Copy() const { return hmtest::ReadFile(copyPath); }
};

// Builds a multipart/mixed message with LF line ends: a preamble, each part after its "--boundary"
// line, then the closing delimiter and an "epilogue" line. Each part must end with its own newline
// so that the next delimiter starts a line.
std::string Multipart(const std::string& boundary, const std::vector<std::string>& parts,
                      const std::string& header = "From: sender@example.org\nSubject: parts\n") {
  std::string m = header + "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"" + boundary +
                  "\"\n\nThis is a multi-part message.\n";
  for (const auto& p : parts) m += "--" + boundary + "\n" + p;
  m += "--" + boundary + "--\nepilogue\n";
  return m;
}

// The trailing newline keeps the following delimiter on a line of its own.
std::string TextPart(const std::string& text) { return "Content-Type: text/plain; charset=us-ascii\n\n" + text + "\n"; }

// The name goes into both the type's name parameter and the disposition's filename, and the body
// is the data base64-encoded in lines.
std::string Base64Part(const std::string& name, const std::string& data,
                       const std::string& type = "application/octet-stream") {
  return "Content-Type: " + type + "; name=\"" + name + "\"\nContent-Transfer-Encoding: base64\n" +
         "Content-Disposition: attachment; filename=\"" + name + "\"\n\n" + hmtest::Base64Lines(data);
}

// levels containers, each in the one before, around the part inner.
std::string DeepMultipart(int levels, const std::string& inner) {
  std::string body = inner;
  // Wraps from the innermost level outwards, so the last boundary added, "d1z", is outermost. With
  // levels 3, inner is wrapped in d3z, then d2z, then d1z.
  for (int i = levels; i > 0; --i) {
    const std::string d = "d" + std::to_string(i) + "z";  // never one the prefix of another
    // Each level is a Content-Type header, a blank line, the opening delimiter, the body, then the
    // closing delimiter, with no preamble or epilogue. So the closing delimiters stack up as
    // "--d3z--", "--d2z--", "--d1z--".
    body = "Content-Type: multipart/mixed; boundary=\"" + d + "\"\n\n--" + d + "\n" + body + "--" + d + "--\n";
  }
  return "From: a@example.org\nSubject: deep\nMIME-Version: 1.0\n" + body;
}

// levels enclosed messages, each in the one before, around the part inner.
std::string DeepEnclosed(int levels, const std::string& inner) {
  std::string body = inner;
  // With levels 2, the body reads "Content-Type: message/rfc822", a blank line, "Subject: level
  // 1", then the same again with "Subject: level 2", and then inner's own header. Each enclosed
  // message begins with its header fields, and the next level's part header follows them.
  for (int i = levels; i > 0; --i) body = "Content-Type: message/rfc822\n\nSubject: level " + std::to_string(i) + "\n" + body;
  return "From: a@example.org\nSubject: forwarded\nMIME-Version: 1.0\n" + body;
}

// The opening sentence expected for a part withheld at the nesting limit. It names unnamed.att and
// carries the error number kScanErrorNesting.
const std::string kNestingOpening =
    "Attachment \"unnamed.att\" has been quarantined as a precaution due to internal error " +
    std::to_string(kScanErrorNesting) + " during scanning.\r\n";

// One row of the walk table: a message, the expected ScanMessage answer, the strings that must and
// must not appear, and how many notices must appear.
struct ScanCase {
  const char* what;
  std::string message;
  int answer;                          // ScanMessage's answer
  std::vector<std::string> present;    // in the cleaned copy (infected) or the spool (clean)
  std::vector<std::string> absent;     // in the same
  // Stays 0 for clean cases, because the spool text holds no notice.
  size_t notices = 0;
};

// The walk over the in-process engine with the project's signatures.
TEST(ScanMessage, WalksEveryKindOfPart) {
  const std::string eicar = EicarTestFile();
  // The first 40 characters of the encoded test file serve as a witness. If they are found in a
  // cleaned copy, the infected attachment survived.
  const std::string b64Eicar = hmtest::Base64Lines(eicar);
  // 70 characters is the longest boundary that MIME allows, so this case checks that a boundary at
  // the limit is still recognised.
  const std::string longBoundary(70, 'q');
  // The inner alternative container never gets its "--inner--" line. The next "--outer" line must
  // still end it, so that late.com is seen as its own part.
  std::string noClosing = "From: a@example.org\nContent-Type: multipart/mixed; boundary=outer\n\n--outer\n"
                          "Content-Type: multipart/alternative; boundary=inner\n\n--inner\n" +
                          TextPart("inner text, and the inner container never closes") + "--outer\n" +
                          Base64Part("late.com", eicar) + "--outer--\n";
  // An inner container with its own epilogue, placed after the outer text part. The expected copy
  // keeps the inner closing delimiter and epilogue, followed directly by the outer closing
  // delimiter.
  std::string nested = Multipart("outer", {TextPart("outer text"),
                                           "Content-Type: multipart/mixed; boundary=\"in\"\n\n--in\n" +
                                               TextPart("inner text") + "--in\n" + Base64Part("deep.com", eicar) +
                                               "--in--\ninner epilogue\n"});
  // A forwarded message whose own body is a multipart container with the infected attachment. The
  // walk has to descend through message/rfc822 and then through the inner container.
  std::string enclosed = Multipart("b1", {TextPart("see the forwarded message"),
                                          "Content-Type: message/rfc822\n\nFrom: inner@example.org\nSubject: fw\n"
                                          "Content-Type: multipart/mixed; boundary=b2\n\n--b2\n" +
                                              Base64Part("fw.com", eicar) + "--b2--\n"});
  // The name parameter is folded across lines and holds parent-folder steps and byte 0x01. After
  // stored form the fold is CR, LF, tab, 0x01, which is four characters. The expected name
  // ".._.._.._tmp_x____evil.com" shows each slash and each of these four characters replaced by
  // '_'.
  std::string hostile = Multipart(
      "h", {"Content-Type: application/octet-stream;\n\tname=\"../../../tmp/x\n\t\x01" "evil.com\"\n"
            "Content-Transfer-Encoding: base64\n\n" + b64Eicar});
  // The 300 zero bytes after the test file give the run-length coding a long run to compress.
  std::string binhex = hmtest::BinHexFile("rle.com", eicar + std::string(300, '\0'), hmtest::RunLength::On);
  // Turning every CR into a zero byte and then erasing the zero bytes leaves the block with bare
  // LF lines, like the rest of the message text.
  for (auto& c : binhex) {
    if (c == '\r') c = '\0';
  }
  binhex.erase(std::remove(binhex.begin(), binhex.end(), '\0'), binhex.end());

  // For answer 1 the present and absent strings are searched in the spool text, and for answer 0
  // they are searched in the cleaned copy. Expected strings end in CRLF because both texts are in
  // stored form.
  const std::vector<ScanCase> cases = {
      {"no Content-Type, clean: one attachment, copied through", "From: a@example.org\nSubject: hi\n\nhello\n.dot\n",
       1, {"hello\r\n..dot\r\n"}, {}},
      {"text/plain with a charset is copied through",
       "From: a@example.org\nContent-Type: text/plain; charset=utf-8\n\n" + eicar + "\n", 1, {}, {}},
      {"text/plain without parameters is copied through", "Content-Type: text/plain\n\n" + eicar + "\n", 1, {}, {}},
      {"text/html is scanned", "Content-Type: text/html\n\n<p>" + eicar + "</p>\n", 0, {"Removed Attachment (unnamed.att).txt"}, {}, 1},
      {"a clean multipart message", Multipart("b", {TextPart("text"), Base64Part("a.bin", "harmless bytes")}), 1, {}, {}},
      {"an infected attachment in a multipart message",
       Multipart("b", {TextPart("the text stays"), Base64Part("e.com", eicar)}), 0,
       {"the text stays\r\n", "Removed Attachment (e.com).txt", "\tProject.Test.EICAR\r\n", "\r\n--b--\r\nepilogue\r\n.\r\n",
        "This is a multi-part message.\r\n"},
       {b64Eicar.substr(0, 40)}, 1},
      {"nested containers", nested, 0,
       {"outer text\r\n", "inner text\r\n", "Removed Attachment (deep.com).txt", "--in--\r\ninner epilogue\r\n--outer--\r\n"},
       {}, 1},
      {"an enclosed message", enclosed, 0,
       {"Content-Type: message/rfc822\r\n\r\nFrom: inner@example.org\r\n", "Removed Attachment (fw.com).txt", "--b2--\r\n"}, {}, 1},
      {"an inner container without its closing delimiter does not hide the next part", noClosing, 0,
       {"inner text, and the inner container never closes\r\n", "Removed Attachment (late.com).txt", "--outer--\r\n"}, {}, 1},
      {"a boundary of 70 characters", Multipart(longBoundary, {Base64Part("long.com", eicar)}), 0,
       {"Removed Attachment (long.com).txt", "--" + longBoundary + "--\r\n"}, {}, 1},
      {"a hostile file name stays in its folder, without control bytes", hostile, 0,
       {"Removed Attachment (.._.._.._tmp_x____evil.com).txt"}, {"\x01"}, 1},
      {"quoted-printable: a zero byte keeps the rest of the line",
       Multipart("b", {"Content-Type: application/octet-stream\nContent-Transfer-Encoding: quoted-printable\n\nX=00" + eicar + "\n"}),
       0, {"Removed Attachment (unnamed.att).txt"}, {}, 1},
      {"a uuencoded block in a text part", Multipart("b", {TextPart("before\n" + hmtest::UuencodeBlock("uu.com", eicar) + "after")}),
       0, {"before\r\n", "Removed Attachment (uu.com).txt", "after\r\n"}, {"begin 644 uu.com"}, 1},
      {"a run-length encoded BinHex block in a text part", Multipart("b", {TextPart("before\n" + binhex + "after")}), 0,
       {"before\r\n", "Removed Attachment (rle.com).txt", "after\r\n"}, {"(This file must be converted"}, 1},
      {"an infected single-part message keeps its own header fields",
       "From: sender@example.org\nSubject: one part\nDate: Mon, 14 Dec 2026 10:00:00 +0000\nMIME-Version: 1.0\n" +
           Base64Part("whole.com", eicar),
       0, {"From: sender@example.org\r\nSubject: one part\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nContent-Type: text/plain",
           "Removed Attachment (whole.com).txt"},
       {"MIME-Version", "application/octet-stream"}, 1},
      {"a uuencoded block without its end line does not swallow the next part",
       Multipart("b", {TextPart("begin 644 open.bin\nM86)C"), Base64Part("next.com", eicar)}), 0,
       {"begin 644 open.bin\r\n", "Removed Attachment (next.com).txt", "--b--\r\n"}, {}, 1},
      {"a text line that merely begins with \"begin \" stays", Multipart("b", {TextPart("begin at nine\nsee you")}), 1, {}, {}},
      {"two infected parts", Multipart("b", {Base64Part("one.com", eicar), Base64Part("two.com", eicar)}), 0,
       {"Removed Attachment (one.com).txt", "Removed Attachment (two.com).txt"}, {}, 2},
      {"containers nested deeper than the walk goes are withheld", DeepMultipart(kMaxNesting + 50, Base64Part("deep.com", eicar)), 0,
       {"Removed Attachment (unnamed.att).txt", kNestingOpening, "--d100z\r\n", "--d1z--\r\n"},
       {b64Eicar.substr(0, 40), "--d101z\r\n"}, 1},
      {"enclosed messages nested deeper than the walk goes are withheld",
       DeepEnclosed(kMaxNesting + 20, Base64Part("fw.com", eicar)), 0,
       {"Removed Attachment (unnamed.att).txt", kNestingOpening}, {b64Eicar.substr(0, 40)}, 1},
      {"containers nested as deep as the walk goes are walked", DeepMultipart(kMaxNesting, Base64Part("deep.com", eicar)), 0,
       {"Removed Attachment (deep.com).txt", "\tProject.Test.EICAR\r\n", "--d100z--\r\n--d99z--\r\n"}, {kNestingOpening}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh environment, so no case's workfiles, copy or log reach the next.
    WalkEnv env;
    // Engine mode 0 is the in-process engine with the project's signatures that the test's own
    // comment names.
    ScannerEnv::Settings([](CRegistry& k) { k.SetValue("VirusEngine", 0); });
    VirusScanner scanner;
    env.Spool(c.message);
    // The spool text is read before the scan so it can be compared afterwards with what is left.
    const std::string spool = env.SpoolText();
    ASSERT_EQ(scanner.ScanMessage(env.descriptor), c.answer);
    const std::string copy = env.Copy();
    // In these cases an answer of 1 must leave no cleaned copy and the spool file byte for byte as
    // it was.
    if (c.answer == 1) {
      EXPECT_NE(access(env.copyPath.c_str(), F_OK), 0) << "a clean message gets no cleaned copy";
      EXPECT_EQ(env.SpoolText(), spool);
    } else {
      // An infected message's copy must be complete stored text. ReplaceMessage must then put it
      // in the spool file's place and leave nothing at the copy path.
      EXPECT_TRUE(tw::StoredTextComplete(copy)) << copy;
      EXPECT_TRUE(scanner.ReplaceMessage(env.descriptor));
      EXPECT_EQ(env.SpoolText(), copy);
      EXPECT_NE(access(env.copyPath.c_str(), F_OK), 0);
    }
    const std::string& text = c.answer == 1 ? spool : copy;
    for (const auto& p : c.present) EXPECT_NE(text.find(p), std::string::npos) << p << "\n--- in ---\n" << text;
    for (const auto& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << "\n--- in ---\n" << text;
    // Checks the number of withheld parts: two infected attachments give 2, and any clean case
    // gives 0.
    EXPECT_EQ(Count(text, kNotice), c.notices) << text;
    // Nothing left the workfile folder.
    for (const auto& name : hmtest::ListDir(env.dir.path())) {
      EXPECT_TRUE(name == "data" || name == "log" || name == "xdg" || name == "common" || name == "global") << name;
    }
  }
}

// A part that ends at the closing delimiter ends its container, whether
// it was withheld, copied through or itself a container: the epilogue is
// no part of its own, and nothing more is scanned or left behind.
TEST(ScanMessage, NothingFollowsTheClosingDelimiter) {
  const std::string eicar = EicarTestFile();
  // The inner container closes, and the outer closing delimiter follows at once, with no part of
  // its own in between.
  const std::string nested =
      Multipart("outer", {TextPart("outer text"), "Content-Type: multipart/mixed; boundary=\"in\"\n\n--in\n" +
                                                      Base64Part("deep.com", eicar) + "--in--\n"});
  // The enclosed message's only content is the infected part, so the rfc822 part ends at the
  // closing delimiter of "b1".
  const std::string enclosed =
      Multipart("b1", {"Content-Type: message/rfc822\n\nSubject: fw\n" + Base64Part("fw.com", eicar)});
  const struct {
    const char* what;
    std::string message;
  } cases[] = {
      {"the last attachment withheld", Multipart("b", {TextPart("the text"), Base64Part("e.com", eicar)})},
      {"an inner container closing last", nested},
      {"an enclosed message closing last", enclosed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WalkEnv env;
    // LeaveWorkfile keeps every workfile. An epilogue wrongly treated as a part would then remain
    // in the state folder as unnamed.att.
    ScannerEnv::Settings([](CRegistry& k) {
      k.SetValue("VirusEngine", 0);
      k.SetValue("LeaveWorkfile", true);
    });
    VirusScanner scanner;
    env.Spool(c.message);
    ASSERT_EQ(scanner.ScanMessage(env.descriptor), 0);
    // Exactly one "Scanning" line means only the infected attachment reached the engine, and
    // nothing after the closing delimiter did.
    EXPECT_EQ(Count(env.Log(), "virus: Scanning "), 1u) << env.Log();
    // The copy must end with the closing delimiter's dashes, the epilogue, and the terminating dot
    // line.
    EXPECT_NE(env.Copy().find("--\r\nepilogue\r\n.\r\n"), std::string::npos) << env.Copy();
    for (const auto& name : hmtest::ListDir(env.data + "/state"))
      EXPECT_EQ(name.find("unnamed.att"), std::string::npos) << name;
  }
}

// Workfile names never run out, and a part for which no workfile can be
// made is withheld as one that cannot be scanned, never passed.
TEST(ScanMessage, APartIsNeverPassedForWantOfAWorkfile) {
  const std::string eicar = EicarTestFile();
  const std::string message = Multipart("b", {TextPart("the text"), Base64Part("x.zip", eicar)});
  {
    SCOPED_TRACE("every numbered name taken");
    WalkEnv env;
    ScannerEnv::Settings([](CRegistry& k) { k.SetValue("VirusEngine", 0); });
    VirusScanner scanner;
    // Creates both the attachment's bare name and the unnamed name, with every numbered form from
    // _001 to kMaxWorkfileNumber. For example, "%s_%03d" gives "x.zip_001".
    for (const char* name : {"x.zip", kUnnamedAttachment}) {
      hmtest::WriteFile(env.State(name), "leftover");
      for (int n = 1; n <= kMaxWorkfileNumber; ++n) {
        char numbered[64];
        snprintf(numbered, sizeof numbered, "%s_%03d", name, n);
        hmtest::WriteFile(env.State(numbered), "leftover");
      }
    }
    env.Spool(message);
    // With all those names taken, the case still expects the finding's virus name in the copy, so
    // the attachment was scanned rather than passed.
    ASSERT_EQ(scanner.ScanMessage(env.descriptor), 0);
    EXPECT_NE(env.Copy().find("\tProject.Test.EICAR\r\n"), std::string::npos) << env.Copy();
  }
  {
    SCOPED_TRACE("no workfile can be made");
    WalkEnv env;
    // A regular file stands in the place of the quarantine folder, so any workfile under it fails
    // with ENOTDIR.
    const std::string notAFolder = env.dir / "not-a-folder";
    hmtest::WriteFile(notAFolder, "a file");
    ScannerEnv::Settings([&](CRegistry& k) {
      k.SetValue("VirusEngine", 0);
      k.SetValue("Quarantine", true);
      k.SetValue("QuarantinePath", notAFolder.c_str());
    });
    VirusScanner scanner;
    env.Spool(message);
    ASSERT_EQ(scanner.ScanMessage(env.descriptor), 0);
    const std::string copy = env.Copy();
    // The notice names x.zip with ENOTDIR as its error and is followed directly by the closing
    // delimiter. The attachment is withheld, not passed, and its encoded bytes are gone.
    EXPECT_NE(copy.find("Attachment \"x.zip\" has been quarantined as a precaution due to internal error " +
                        std::to_string(ENOTDIR) + " during scanning.\r\n\r\n--b--\r\n"),
              std::string::npos)
        << copy;
    EXPECT_EQ(copy.find(hmtest::Base64Lines(eicar).substr(0, 40)), std::string::npos);
    EXPECT_NE(copy.find("the text\r\n"), std::string::npos);
    // The log names the workfile path under the quarantine path, so this is where the workfile was
    // to be made.
    EXPECT_NE(env.Log().find("virus: Unable to create workfile " + notAFolder + "/unnamed.att"), std::string::npos)
        << env.Log();
    // The part is only withheld: no quarantine of it is attempted.
    EXPECT_EQ(env.Log().find("Unable to quarantine"), std::string::npos) << env.Log();
  }
}

// With an empty MimeTypes list no type is copied through. The test file in a text/plain body is
// then scanned and found, whereas the walk table expects a clean answer for the same text.
TEST(ScanMessage, EmptyMimeTypesScanEveryPart) {
  WalkEnv env;
  ScannerEnv::Settings([](CRegistry& k) {
    k.SetValue("VirusEngine", 0);
    k.SetValue("MimeTypes", std::vector<std::string>{});
  });
  VirusScanner scanner;
  env.Spool("Content-Type: text/plain\n\n" + EicarTestFile() + "\n");
  EXPECT_EQ(scanner.ScanMessage(env.descriptor), 0);
}

TEST(ScanMessage, CopyThroughTypesComeFromMimeTypes) {
  WalkEnv env;
  ScannerEnv::Settings([](CRegistry& k) {
    k.SetValue("VirusEngine", 0);
    k.SetValue("MimeTypes", std::vector<std::string>{"text/*", "application/x-trusted"});
  });
  VirusScanner scanner;
  env.Spool(Multipart("b", {"Content-Type: text/html\n\n" + EicarTestFile() + "\n",
                            "Content-Type: application/x-trusted\n\n" + EicarTestFile() + "\n"}));
  EXPECT_EQ(scanner.ScanMessage(env.descriptor), 1);
  // Spooling again overwrites the same spool file. A type outside the list is scanned, so the
  // second message is answered 0.
  env.Spool(Multipart("b", {"Content-Type: application/x-other\n\n" + EicarTestFile() + "\n"}));
  EXPECT_EQ(scanner.ScanMessage(env.descriptor), 0);
}

TEST(ScanMessage, BareLineFeedMessage) {
  WalkEnv env;
  ScannerEnv::Settings([](CRegistry& k) { k.SetValue("VirusEngine", 0); });
  VirusScanner scanner;
  // The spool is written as is, not in stored form: LF line ends and a final ".\n".
  tw::MakeFolders(env.data + "/state");
  std::string message = Multipart("b", {TextPart("text"), Base64Part("lf.com", EicarTestFile())}) + ".\n";
  hmtest::WriteFile(env.spool, message);
  EXPECT_EQ(scanner.ScanMessage(env.descriptor), 0);
  std::string copy = env.Copy();
  // The copy keeps the spool's bare LF line ends rather than switching to CRLF.
  EXPECT_NE(copy.find("--b\nContent-Type: text/plain; charset=us-ascii\n\ntext\n--b\n"), std::string::npos) << copy;
  EXPECT_NE(copy.find("Removed Attachment (lf.com).txt"), std::string::npos) << copy;
  EXPECT_NE(copy.find("--b--\nepilogue\n"), std::string::npos) << copy;
}

// A spool file over the 16 MB walked in memory is walked through its
// descriptor, with the same cleaned copy.
TEST(ScanMessage, ALargeMessageIsWalkedLikeASmallOne) {
  WalkEnv env;
  ScannerEnv::Settings([](CRegistry& k) { k.SetValue("VirusEngine", 0); });
  VirusScanner scanner;
  std::string line(76, 'x');
  // The filler is 100 bytes in one round and 17 << 20 bytes (17 MiB) in the other. Only the second
  // exceeds the 16 MB walked in memory.
  for (size_t filler : {size_t{100}, size_t{17u << 20}}) {
    std::string text;
    while (text.size() < filler) text += line + "\n";
    env.Spool(Multipart("b", {TextPart(text), Base64Part("e.com", EicarTestFile())}));
    const std::string spool = env.SpoolText();
    ASSERT_EQ(scanner.ScanMessage(env.descriptor), 0) << filler;
    const std::string copy = env.Copy();
    // Everything before the attachment's part header must be copied byte for byte, whichever way
    // the spool was walked.
    const size_t attachment = spool.find("Content-Type: application/octet-stream");
    ASSERT_NE(attachment, std::string::npos);
    EXPECT_TRUE(copy.compare(0, attachment, spool, 0, attachment) == 0) << filler;
    EXPECT_NE(copy.find("Removed Attachment (e.com).txt", attachment), std::string::npos) << filler;
    EXPECT_NE(copy.find("--b--\r\nepilogue\r\n"), std::string::npos) << filler;
    // The raw test file must not appear, and a notice stands in place of the attachment.
    EXPECT_EQ(copy.find(EicarTestFile()), std::string::npos) << filler;
  }
}

TEST(ScanMessage, BlocksOfOneNameGetNumberedWorkfiles) {
  WalkEnv env;
  ScannerEnv::Settings([](CRegistry& k) {
    // In mode 2 without a judging reader nothing is found, so the answer is 1 and only the kept
    // workfiles are checked.
    k.SetValue("VirusEngine", 2);
    k.SetValue("LeaveWorkfile", true);
  });
  VirusScanner scanner;
  // Two uuencoded blocks with the same file name and different content.
  env.Spool("Subject: two\n\n" + hmtest::UuencodeBlock("same.bin", "first") + hmtest::UuencodeBlock("same.bin", "second"));
  EXPECT_EQ(scanner.ScanMessage(env.descriptor), 1);
  // Kept workfiles: the second block never replaces the first.
  EXPECT_EQ(hmtest::ReadFile(env.State("same.bin")), "first");
  EXPECT_EQ(hmtest::ReadFile(env.State("same.bin_001")), "second");
}

// Workfiles are never opened over an existing file, so clean blocks'
// workfiles left behind would pile up, one more per message.
TEST(ScanMessage, CleanBlocksLeaveNoWorkfile) {
  WalkEnv env;
  ScannerEnv::Settings([](CRegistry& k) { k.SetValue("VirusEngine", 2); });
  VirusScanner scanner;
  const std::string binHex = hmtest::BinHexFile("same.hqx", "hqx bytes", hmtest::RunLength::Off);
  // A uuencoded block and a BinHex block in one text body, both clean.
  env.Spool("Subject: two\n\n" + hmtest::UuencodeBlock("same.bin", "first") + binHex);
  const std::string spool = env.SpoolText();
  // Three scans of the same spool. If clean blocks left workfiles behind, the state folder would
  // gain entries on each round and fail the listing check.
  for (int message = 0; message < 3; ++message) {
    EXPECT_EQ(scanner.ScanMessage(env.descriptor), 1);
    EXPECT_EQ(hmtest::ListDir(env.data + "/state"), std::vector<std::string>{"msg00001.msg"});
    EXPECT_EQ(env.SpoolText(), spool);
  }
}

TEST(ScanMessage, ScanOffTouchesNothing) {
  WalkEnv env;
  ScannerEnv::Settings([](CRegistry& k) {
    k.SetValue("VirusEngine", 2);
    k.SetValue("Scan", false);
  });
  VirusScanner scanner;
  env.Spool("Content-Type: text/html\n\nx\n");
  // The leftover sits at the copy path before a scan with scanning switched off.
  hmtest::WriteFile(env.copyPath, "leftover");
  EXPECT_EQ(scanner.ScanMessage(env.descriptor), 1);
  EXPECT_EQ(access(env.copyPath.c_str(), F_OK), 0) << "only a copy this scanner made is deleted";
  // Scanning off writes nothing and removes nothing, so exactly the spool file and the leftover
  // remain.
  EXPECT_EQ(hmtest::ListDir(env.data + "/state"), (std::vector<std::string>{"msg00001.msg", "msg00001.msg_vtmp"}));
}

TEST(ScanMessage, SubjectAndFromAreTheMessages) {
  WalkEnv env;
  ScannerEnv::Settings([](CRegistry& k) { k.SetValue("VirusEngine", 2); });
  VirusScanner scanner;
  env.Spool("From: Alert <alerts@vendor.example>\nSubject:   Virus alert: x\nContent-Type: text/plain\n\nbody\n");
  scanner.ScanMessage(env.descriptor);
  // Leading blanks after "Subject:" are dropped, and From() gives only the address inside the
  // angle brackets.
  EXPECT_EQ(scanner.Subject(), "Virus alert: x");
  EXPECT_EQ(scanner.From(), "alerts@vendor.example");
  env.Spool("Content-Type: text/plain\n\nno sender, no subject\n");
  scanner.ScanMessage(env.descriptor);
  // The second message has neither header. Both values must come back empty rather than carry over
  // from the first scan.
  EXPECT_EQ(scanner.Subject(), "") << "never the last message's";
  EXPECT_EQ(scanner.From(), "");
}

// What a message scan's reader saw: each workfile's MD5 and bytes.
struct SeenFiles {
  // One entry per workfile read, in the order the reader saw them, parallel to bytes.
  std::vector<std::string> md5s;
  std::vector<std::string> bytes;
};

// The on-access mode with a reader that finds a file "infected" (cannot
// read it) when its MD5 is the ClamAV test program's or it begins with
// the marker.
ScannerEnvironment JudgingReader(std::shared_ptr<SeenFiles> seen) {
  ScannerEnvironment e;
  // The reader is captured with the shared SeenFiles, so the test still holds what was seen after
  // the scanner is gone.
  e.readWorkfile = [seen](const std::string& path) {
    std::string bytes = hmtest::ReadFile(path);
    seen->md5s.push_back(Md5Hex(bytes));
    seen->bytes.push_back(bytes);
    // Returns false, meaning the file cannot be read, for the test program's digest or for a
    // "MARKER-INFECTED" prefix; rfind at position 0 is a prefix test. Every other workfile reads
    // as clean.
    return !(Md5Hex(bytes) == hmtest::kClamExeMd5 || bytes.rfind("MARKER-INFECTED", 0) == 0);
  };
  return e;
}

struct BytesCase {
  const char* what;
  std::string message;
  // The scan passes if any one workfile equals want exactly.
  std::string want;  // among the workfiles the reader saw
};

TEST(ScanMessage, DecodersGiveTheExactBytes) {
  std::string payload;
  // 59 bytes is one full uu line of 45 bytes plus one of 14. The length character of the second
  // line is 32 + 14, which is '.', so a leading dot must not be taken for a dot-stuffed line.
  for (int i = 0; i < 59; ++i) payload.push_back(static_cast<char>('A' + i % 26));  // its last uu line begins "."
  // A long zero run and bytes 0x90, the value BinHex run-length coding uses as its marker, so both
  // BinHex variants must treat these bytes as plain data.
  std::string runs = "MZ" + std::string(500, '\0') + "\x90\x90\x90" + std::string(10, 'z') + "end";
  // Quoted-printable trace: "ab", the decoded 0x00, "cd", the soft break joining "ef", CR LF from
  // "=0D=0A", and then the line's own CRLF. That gives 11 bytes. The raw binary part likewise
  // keeps the line end that follows it.
  const std::vector<BytesCase> cases = {
      {"base64 across lines", Multipart("b", {Base64Part("a.bin", runs)}), runs},
      {"quoted-printable with zero bytes and a soft break",
       Multipart("b", {"Content-Type: application/x-thing\nContent-Transfer-Encoding: Quoted-Printable\n\nab=00cd=\nef=0D=0A\n"}),
       std::string("ab\0cdef\r\n\r\n", 11)},
      {"a uuencoded line that begins with a dot", "Subject: uu\n\n" + hmtest::UuencodeBlock("dot.bin", payload), payload},
      {"BinHex without run-length encoding", "Subject: hqx\n\n" + hmtest::BinHexFile("plain.bin", runs, hmtest::RunLength::Off), runs},
      {"BinHex with run-length encoding", "Subject: hqx\n\n" + hmtest::BinHexFile("rle.bin", runs, hmtest::RunLength::On), runs},
      {"a raw binary part keeps its zero bytes",
       Multipart("b", {"Content-Type: application/octet-stream; name=\"raw.bin\"\nContent-Transfer-Encoding: binary\n\n" +
                           runs + "\n"}),
       runs + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WalkEnv env;
    ScannerEnv::Settings([](CRegistry& k) { k.SetValue("VirusEngine", 2); });
    auto seen = std::make_shared<SeenFiles>();
    VirusScanner scanner(JudgingReader(seen));
    env.Spool(c.message);
    const std::string spool = env.SpoolText();
    // No workfile here carries the marker or the test program's digest, so every message must come
    // back clean and untouched.
    EXPECT_EQ(scanner.ScanMessage(env.descriptor), 1);
    EXPECT_NE(access(env.copyPath.c_str(), F_OK), 0) << "a clean message gets no cleaned copy";
    EXPECT_EQ(env.SpoolText(), spool);
    bool found = false;
    for (const auto& b : seen->bytes) found = found || b == c.want;
    EXPECT_TRUE(found) << "no workfile held the payload";
  }
}

struct TnefCase {
  const char* what;
  std::string tnef;
  int answer;
  std::vector<std::string> present;
};

TEST(ScanMessage, TnefComponents) {
  using Order = hmtest::TnefBuilder::TitleOrder;
  // The marker prefix makes the judging reader treat this component as infected.
  const std::string bad = "MARKER-INFECTED payload";
  // Two components with the last 4 bytes dropped. The cut falls after the infected component,
  // which must still be found and named.
  std::string cutAfter = hmtest::TnefBuilder().Attachment("bad.exe", bad).Attachment("more.txt", "x").bytes();
  cutAfter.resize(cutAfter.size() - 4);
  // One component with the last 10 bytes dropped, so the cut falls inside it. The bytes that
  // remain are still scanned.
  std::string cutBefore = hmtest::TnefBuilder().Attachment("bad.exe", bad).bytes();
  cutBefore.resize(cutBefore.size() - 10);
  // Answer 0 cases must name the infected component in the notice. Answer 1 cases must leave the
  // spool untouched.
  const std::vector<TnefCase> cases = {
      {"a clean first and an infected second component",
       hmtest::TnefBuilder().Attachment("fine.txt", "fine").Attachment("bad.exe", bad).bytes(), 0,
       {"Removed Attachment (bad.exe).txt", "Microsoft TNEF block \"winmail.dat\"", "(in component bad.exe)\r\n"}},
      {"title after the data", hmtest::TnefBuilder().Attachment("late.exe", bad, Order::AfterData).bytes(), 0,
       {"(in component late.exe)\r\n"}},
      {"cut after an infected component: still its notice", cutAfter, 0, {"(in component bad.exe)\r\n"}},
      {"cut inside the only component: what is there is scanned", cutBefore, 0, {"(in component bad.exe)\r\n"}},
      {"cut after the key: no component, copied through", hmtest::TnefBuilder().bytes().substr(0, 6), 1, {}},
      {"clean components: copied through", hmtest::TnefBuilder().Attachment("a.txt", "a").bytes(), 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WalkEnv env;
    ScannerEnv::Settings([](CRegistry& k) { k.SetValue("VirusEngine", 2); });
    auto seen = std::make_shared<SeenFiles>();
    VirusScanner scanner(JudgingReader(seen));
    // Each TNEF body goes in as a base64 application/ms-tnef attachment named winmail.dat, after a
    // text part.
    env.Spool(Multipart("t", {TextPart("see attached"), Base64Part("winmail.dat", c.tnef, "application/ms-tnef")}));
    const std::string spool = env.SpoolText();
    EXPECT_EQ(scanner.ScanMessage(env.descriptor), c.answer);
    std::string copy = env.Copy();
    if (c.answer == 1) {
      EXPECT_NE(access(env.copyPath.c_str(), F_OK), 0) << "a clean message gets no cleaned copy";
      // For a clean message the checks run over the spool text, which must equal what was spooled.
      copy = env.SpoolText();
      EXPECT_EQ(copy, spool);
    }
    // However many components are infected, the TNEF part gives at most one notice.
    EXPECT_LE(Count(copy, kNotice), 1u);
    for (const auto& p : c.present) EXPECT_NE(copy.find(p), std::string::npos) << p << "\n" << copy;
    EXPECT_TRUE(tw::StoredTextComplete(copy));
  }
}

// The ClamAV test files: every container decodes to the exact test
// program, and the in-process engine finds it in each.
TEST(ScanMessage, ClamAVTestFiles) {
  // Skips the test when the test files are not installed.
  HM_REQUIRE(hmtest::HaveClamTestFiles(), "clamav-testfiles");
  struct Fixture {
    const char* what;
    std::string message;
  };
  // Mail fixtures are turned back from stored form so that Spool can store them again. The BinHex
  // file is placed after a minimal header as a block in the body.
  const std::vector<Fixture> fixtures = {
      {"clam.mail", tw::FromStoredForm(hmtest::ClamMailAsStored("clam.mail"))},
      {"clam.exe.mbox.base64", tw::FromStoredForm(hmtest::ClamMailAsStored("clam.exe.mbox.base64"))},
      {"clam.exe.mbox.uu", tw::FromStoredForm(hmtest::ClamMailAsStored("clam.exe.mbox.uu"))},
      {"clam.exe.binhex", "From: t@example.org\nSubject: binhex\n\n" + hmtest::ClamTestFile("clam.exe.binhex")},
      {"clam.tnef", Multipart("t", {Base64Part("winmail.dat", hmtest::ClamTestFile("clam.tnef"), "application/ms-tnef")})},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.what);
    {
      WalkEnv env;
      ScannerEnv::Settings([](CRegistry& k) { k.SetValue("VirusEngine", 2); });
      auto seen = std::make_shared<SeenFiles>();
      VirusScanner scanner(JudgingReader(seen));
      env.Spool(f.message);
      EXPECT_EQ(scanner.ScanMessage(env.descriptor), 0);
      EXPECT_NE(std::find(seen->md5s.begin(), seen->md5s.end(), hmtest::kClamExeMd5), seen->md5s.end())
          << "no workfile held the 544 bytes of the test program";
    }
    {
      WalkEnv env;
      ScannerEnv::Settings([](CRegistry& k) { k.SetValue("VirusEngine", 0); });
      VirusScanner scanner;
      env.Spool(f.message);
      EXPECT_EQ(scanner.ScanMessage(env.descriptor), 0);
      std::string copy = env.Copy();
      EXPECT_NE(copy.find("Project.Test.ClamExe"), std::string::npos) << copy;
      EXPECT_TRUE(tw::StoredTextComplete(copy));
    }
  }
}

TEST(ReplaceMessage, AFailedMoveKeepsTheMessage) {
  WalkEnv env;
  ScannerEnv::Settings([](CRegistry& k) { k.SetValue("VirusEngine", 0); });
  VirusScanner scanner;
  env.Spool(Multipart("b", {Base64Part("e.com", EicarTestFile())}));
  const std::string original = env.SpoolText();
  ASSERT_EQ(scanner.ScanMessage(env.descriptor), 0);
  // The copy is gone before the move (a full disk, an outside hand).
  ASSERT_EQ(unlink(env.copyPath.c_str()), 0);
  EXPECT_FALSE(scanner.ReplaceMessage(env.descriptor));
  // A failed move leaves the spool file as it was and logs the two paths.
  EXPECT_EQ(env.SpoolText(), original);
  EXPECT_NE(env.Log().find("virus: Unable to move file from " + env.copyPath + " to " + env.spool), std::string::npos);
}

TEST(ReplaceMessage, AnIncompleteCopyNeverReplacesTheMessage) {
  WalkEnv env;
  ScannerEnv::Settings([](CRegistry& k) { k.SetValue("VirusEngine", 0); });
  VirusScanner scanner;
  env.Spool(Multipart("b", {Base64Part("e.com", EicarTestFile())}));
  const std::string original = env.SpoolText();
  ASSERT_EQ(scanner.ScanMessage(env.descriptor), 0);
  std::string copy = env.Copy();
  // Cuts the cleaned copy in half, so it no longer ends as complete stored text.
  hmtest::WriteFile(env.copyPath, copy.substr(0, copy.size() / 2));
  EXPECT_FALSE(scanner.ReplaceMessage(env.descriptor));
  EXPECT_EQ(env.SpoolText(), original);
  // ReplaceMessage refuses the incomplete copy and removes it, and the spool is kept.
  EXPECT_NE(access(env.copyPath.c_str(), F_OK), 0);
}

TEST(ScanMessage, TheCleanedCopyIsPrivateAndNeverThroughALink) {
  WalkEnv env;
  ScannerEnv::Settings([](CRegistry& k) { k.SetValue("VirusEngine", 0); });
  VirusScanner scanner;
  // An infected message: its copy is the one that is written.
  env.Spool(Multipart("b", {Base64Part("e.com", EicarTestFile())}));
  std::string target = env.dir / "elsewhere";
  hmtest::WriteFile(target, "keep me");
  // A symbolic link at the copy path points to a file outside the state folder.
  ASSERT_EQ(symlink(target.c_str(), env.copyPath.c_str()), 0);
  // The copy cannot be created through the link, so the infected message is answered 1. The link
  // target keeps its bytes, the link itself stays, and the log names the path.
  EXPECT_EQ(scanner.ScanMessage(env.descriptor), 1);
  EXPECT_EQ(hmtest::ReadFile(target), "keep me");
  struct stat st {};
  ASSERT_EQ(lstat(env.copyPath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "a link is not ours to remove";
  EXPECT_NE(env.Log().find("virus: Unable to create " + env.copyPath), std::string::npos);

  // A plain file of that name is the copy of an earlier scan that never
  // took the spool file's place: this scan's copy replaces it.
  unlink(env.copyPath.c_str());
  hmtest::WriteFile(env.copyPath, "leftover");
  // The leftover is made readable by others, so the mode check below shows whether the copy was
  // newly created.
  chmod(env.copyPath.c_str(), 0644);
  EXPECT_EQ(scanner.ScanMessage(env.descriptor), 0);
  ASSERT_EQ(stat(env.copyPath.c_str(), &st), 0);
  // The new copy is readable and writable by its owner only, and none of the leftover's bytes
  // remain in it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(env.Copy().find(kNotice), std::string::npos);
  EXPECT_EQ(env.Copy().find("leftover"), std::string::npos);
}

}  // namespace

namespace {

TEST(UnquoteFileName, NamesFromParameters) {
  struct Case {
    const char* value;
    std::string name;
  };
  // Traced cases: ':' and '?' become '_'; an unquoted value ends at ';' with blanks trimmed; a
  // fold of CR, LF, tab gives three underscores; ".." and "" fall back to unnamed.att; a value
  // without a closing quote keeps the rest.
  const std::vector<Case> cases = {
      {"\"a:b?.exe\"\r\n", "a_b_.exe"},
      {"  plain.txt; size=3\r\n", "plain.txt"},
      {"\"with blanks.doc\"", "with blanks.doc"},
      {"\"folded\r\n\tname.exe\"", "folded___name.exe"},
      {"\"..\"", "unnamed.att"},
      {"\"\"", "unnamed.att"},
      {"\"unterminated.bin", "unterminated.bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(VirusScanner::UnquoteFileName(c.value), c.name) << c.value;
  // A 400-character name is cut to exactly kMaxWorkfileName characters.
  EXPECT_EQ(VirusScanner::UnquoteFileName(std::string(400, 'n').c_str()).size(), kMaxWorkfileName);
}

}  // namespace

namespace {

// An engine object that scans memory: each SweepMemory is recorded
// ("SweepMemory <path> <size> <md5>") and answered from the script like a file
// scan; each SweepFile records whether the file was there.
class MemoryFakeEngine : public FakeSaviEngine {
 public:
  // The script is passed to the base and also kept here, so the overrides can add records to the
  // same call list.
  explicit MemoryFakeEngine(std::shared_ptr<FakeEngineScript> s) : FakeSaviEngine(s), m_script(std::move(s)) {}
  bool SweepsMemory() const override { return true; }
  SaviResult SweepMemory(const std::string& bytes, const std::string& path, const Guid& iid,
                         std::unique_ptr<EnumSweepResults>& results) override {
    // Records the path, the size and an MD5 of the bytes. It then calls the base SweepFile, not
    // the override, so the answer comes from the same scripted queue as a file scan and no "file
    // there" record is made.
    m_script->calls.push_back("SweepMemory " + path + " " + std::to_string(bytes.size()) + " " + Md5Hex(bytes));
    SaviResult r = FakeSaviEngine::SweepFile(path, iid, results);
    // This relies on the base SweepFile adding exactly one record, which is dropped so that only
    // the memory record remains.
    m_script->calls.pop_back();  // the file scan's own record
    return r;
  }
  SaviResult SweepFile(const std::string& path, const Guid& iid, std::unique_ptr<EnumSweepResults>& results) override {
    // Records, at the moment of the call, whether the workfile exists on disk.
    m_script->calls.push_back(std::string(access(path.c_str(), F_OK) == 0 ? "file there " : "no file ") + path);
    return FakeSaviEngine::SweepFile(path, iid, results);
  }

 private:
  std::shared_ptr<FakeEngineScript> m_script;
};

ScannerEnvironment MemoryEngineEnvironment(const std::shared_ptr<FakeEngineScript>& script) {
  ScannerEnvironment e;
  // Counts each engine made and hands out a new MemoryFakeEngine that shares the one script, so
  // calls from every engine of a scanner land in one list.
  e.createEngine = [script](std::unique_ptr<SaviEngine>& engine) -> SaviResult {
    ++script->made;
    engine = std::make_unique<MemoryFakeEngine>(script);
    return kSaviOk;
  };
  return e;
}

bool HasCall(const FakeEngineScript& s, const std::string& prefix) {
  // Matches by prefix, so a size can be checked without the MD5 that follows it.
  for (const auto& c : s.calls)
    if (c.rfind(prefix, 0) == 0) return true;
  return false;
}

// The lines of the event log without their time stamps.
std::vector<std::string> LogLines(const std::string& log) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Keeps each line from "virus:" on, or failing that from "Unable". A line like "<stamp> virus:
    // Scanning x" becomes "virus: Scanning x", and lines with neither are dropped.
    size_t text = line.find("virus:");
    if (text == std::string::npos) text = line.find("Unable");
    if (text != std::string::npos) lines.push_back(line.substr(text));
    // A last line without a newline is still taken, and then the loop ends.
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// Every file under folder with its bytes ("name: bytes").
std::vector<std::string> FolderContents(const std::string& folder) {
  std::vector<std::string> out;
  // Names and bytes together, so two runs can be compared file for file.
  for (const auto& name : hmtest::ListDir(folder)) out.push_back(name + ": " + hmtest::ReadFile(folder + "/" + name));
  return out;
}

TEST(ScanMessage, ACleanMessageCreatesNoFile) {
  WalkEnv env;
  ScannerEnv::Settings([](CRegistry& k) { k.SetValue("VirusEngine", 0); });
  VirusScanner scanner;
  env.Spool(Multipart("b", {TextPart("text"), Base64Part("a.bin", "harmless bytes"),
                            "Content-Type: text/html\n\n<p>hello</p>\n"}));
  const std::string spool = env.SpoolText();
  // A second round over the same spool must also create nothing, so no file from the first round
  // changes the second.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(scanner.ScanMessage(env.descriptor), 1);
    EXPECT_EQ(hmtest::ListDir(env.data + "/state"), std::vector<std::string>{"msg00001.msg"});
    EXPECT_EQ(env.SpoolText(), spool);
  }
  const std::string log = env.Log();
  // The log names the attachment and, for the html part without a name, unnamed.att, so both parts
  // were scanned without any file being left behind.
  EXPECT_NE(log.find("virus: Scanning a.bin in msg " + env.spool), std::string::npos) << log;
  EXPECT_NE(log.find("virus: Scanning unnamed.att in msg " + env.spool), std::string::npos) << log;
}

TEST(ScanMessage, SmallPartsAreScannedFromMemoryLargeOnesFromTheirFile) {
  WalkEnv env;
  ScannerEnv::Settings([](CRegistry& k) { k.SetValue("VirusEngine", 0); });
  auto script = std::make_shared<FakeEngineScript>();
  VirusScanner scanner(MemoryEngineEnvironment(script));
  const std::string small(1000, 's');
  // One byte over kWorkfileMemoryLimit. This part must be written out and scanned from its file,
  // while the 1000-byte part goes to the engine in memory.
  const std::string large(kWorkfileMemoryLimit + 1, 'L');
  env.Spool(Multipart("b", {Base64Part("small.bin", small), Base64Part("large.bin", large)}));
  EXPECT_EQ(scanner.ScanMessage(env.descriptor), 1);
  EXPECT_TRUE(HasCall(*script, "SweepMemory " + env.State("small.bin") + " 1000"));
  EXPECT_TRUE(HasCall(*script, "file there " + env.State("large.bin")));
  EXPECT_FALSE(HasCall(*script, "SweepMemory " + env.State("large.bin")));
  // The large part's workfile is removed after its scan, leaving only the spool file.
  EXPECT_EQ(hmtest::ListDir(env.data + "/state"), std::vector<std::string>{"msg00001.msg"});

  // Workfiles that are to stay are written to disk.
  ScannerEnv::Settings([](CRegistry& k) { k.SetValue("LeaveWorkfile", true); });
  VirusScanner leaving(MemoryEngineEnvironment(script));
  script->calls.clear();
  env.Spool(Multipart("b", {Base64Part("small.bin", small)}));
  EXPECT_EQ(leaving.ScanMessage(env.descriptor), 1);
  EXPECT_TRUE(HasCall(*script, "file there " + env.State("small.bin")));
  EXPECT_EQ(hmtest::ReadFile(env.State("small.bin")), small);
}

// What the engine was handed in memory ("<size> <md5>" each), in order.
std::vector<std::string> SweptInMemory(const FakeEngineScript& s) {
  std::vector<std::string> swept;
  for (const auto& c : s.calls)
    if (c.rfind("SweepMemory ", 0) == 0) swept.push_back(c.substr(c.find(' ', c.find('/')) + 1));
  return swept;
}

// A prescan hands the engine the very bytes the message scan hands it
// (what the engine remembers as clean is what the scan will ask about),
// and nothing else happens: whatever the engine finds, no file is made,
// moved or removed, the spool file stays, nothing is reported.
TEST(Prescan, TheEngineSeesWhatTheMessageScanShowsIt) {
  const std::string eicar = EicarTestFile();
  const std::vector<std::pair<const char*, std::string>> messages = {
      {"text only", "From: a@example.org\nContent-Type: text/plain\n\nhello\n"},
      {"no Content-Type", "From: a@example.org\nSubject: hi\n\nhello\n.dot\n"},
      {"html alone", "Content-Type: text/html\n\n<p>hello</p>\n"},
      {"attachments", Multipart("b", {TextPart("text"), Base64Part("a.bin", "harmless bytes"),
                                      Base64Part("e.com", eicar), Base64Part("a.bin", "same name")})},
      {"quoted-printable html",
       Multipart("b", {"Content-Type: text/html\nContent-Transfer-Encoding: quoted-printable\n\n<p>caf=C3=A9 =\nsoft</p>\n"})},
      {"nested and enclosed",
       Multipart("o", {"Content-Type: multipart/alternative; boundary=\"i\"\n\n--i\n" + TextPart("plain") +
                           "--i\nContent-Type: text/html\n\n<b>x</b>\n--i--\n",
                       "Content-Type: message/rfc822\n\nFrom: inner@example.org\nContent-Type: multipart/mixed; "
                       "boundary=b2\n\n--b2\n" + Base64Part("fw.bin", "forwarded") + "--b2--\n"})},
      {"bare line feeds", "Content-Type: text/html\n\n<p>one</p>\n\n<p>two</p>\n"},
  };
  // The scripted answer "virus present", used to show that a prescan acts on no finding.
  FakeEngineScript::Sweep virus;
  virus.result = kSaviVirusPresent;
  virus.names = {"Test.Virus"};
  for (const auto& [what, message] : messages) {
    SCOPED_TRACE(what);
    WalkEnv env;
    ScannerEnv::Settings([](CRegistry& k) { k.SetValue("VirusEngine", 0); });
    env.Spool(message);
    const std::string spool = env.SpoolText();
    auto ahead = std::make_shared<FakeEngineScript>();
    // Every queued answer says infected, yet the prescan must still make, move and report nothing.
    for (int n = 0; n < 8; ++n) ahead->sweeps.push_back(virus);  // every part "infected"
    {
      VirusScanner scanner(MemoryEngineEnvironment(ahead));
      scanner.Prescan(env.descriptor, spool);
      // After a prescan the scanner reports the message unchanged and has no cleaned copy path.
      EXPECT_TRUE(scanner.Unchanged());
      EXPECT_TRUE(scanner.CleanedCopyPath().empty());
    }
    EXPECT_EQ(hmtest::ListDir(env.data + "/state"), std::vector<std::string>{"msg00001.msg"});
    EXPECT_EQ(env.SpoolText(), spool);

    // A fresh script with nothing queued, so that the scan's list of memory sweeps can be compared
    // with the prescan's.
    auto scan = std::make_shared<FakeEngineScript>();
    VirusScanner scanner(MemoryEngineEnvironment(scan));
    EXPECT_EQ(scanner.ScanMessage(env.descriptor), 1);
    // Prescan and scan must hand the engine the same sizes and digests in the same order.
    EXPECT_EQ(SweptInMemory(*ahead), SweptInMemory(*scan));
    if (std::string(what) == "attachments") {
      // Three of the four parts reach the engine: the two a.bin parts and e.com.
      EXPECT_EQ(SweptInMemory(*scan).size(), 3u);  // the text part is copied through
    }
  }
}

// A prescan only with the engine that scans memory and workfiles that
// need not stay; a message scan after a prescan finds what it would have
// found without one.
TEST(Prescan, OnlyWhereItCanAndNeverHidesAVirus) {
  const std::string infected = Multipart("b", {TextPart("text"), Base64Part("e.com", EicarTestFile())});
  // Each label switches off one condition for a prescan: workfiles that must stay, engine mode 1,
  // or scanning off.
  for (const char* setting : {"LeaveWorkfile", "VirusEngine 1", "Scan off"}) {
    SCOPED_TRACE(setting);
    WalkEnv env;
    ScannerEnv::Settings([&](CRegistry& k) {
      k.SetValue("VirusEngine", std::string(setting) == "VirusEngine 1" ? 1 : 0);
      k.SetValue("LeaveWorkfile", std::string(setting) == "LeaveWorkfile");
      k.SetValue("Scan", std::string(setting) != "Scan off");
    });
    env.Spool(infected);
    auto script = std::make_shared<FakeEngineScript>();
    VirusScanner scanner(MemoryEngineEnvironment(script));
    scanner.Prescan(env.descriptor, env.SpoolText());
    // In each of these settings the prescan hands the engine nothing, neither in memory nor as a
    // file, and leaves no file.
    EXPECT_TRUE(SweptInMemory(*script).empty());
    EXPECT_FALSE(HasCall(*script, "SweepFile"));
    EXPECT_EQ(hmtest::ListDir(env.data + "/state"), std::vector<std::string>{"msg00001.msg"});
  }

  // The real engine: the clean parts it met in the prescan are known, the
  // infected one is found again.
  WalkEnv env;
  ScannerEnv::Settings([](CRegistry& k) { k.SetValue("VirusEngine", 0); });
  env.Spool(infected);
  VirusScanner ahead;
  // A prescan with the in-process engine and no shared known-clean store. The later scan by a
  // separate scanner must still find the infected part and replace the spool.
  ahead.Prescan(env.descriptor, env.SpoolText());
  EXPECT_EQ(hmtest::ListDir(env.data + "/state"), std::vector<std::string>{"msg00001.msg"});
  VirusScanner scanner;
  EXPECT_EQ(scanner.ScanMessage(env.descriptor), 0);
  EXPECT_TRUE(scanner.ReplaceMessage(env.descriptor));
  EXPECT_NE(env.SpoolText().find("Removed Attachment (e.com).txt"), std::string::npos);
}

// What a prescan found clean is taken as clean by the message scan of the
// same message with an engine of the same identity, byte for byte; what
// it found infected, or another message, or another engine, is asked
// again. The scan's log still names every part.
TEST(Prescan, WhatItFoundCleanIsNotAskedAgain) {
  FakeEngineScript::Sweep virus;
  virus.result = kSaviVirusPresent;
  virus.names = {"Test.Virus"};
  WalkEnv env;
  ScannerEnv::Settings([](CRegistry& k) { k.SetValue("VirusEngine", 0); });
  env.Spool(Multipart("b", {TextPart("text"), Base64Part("bad.com", "the infected one"),
                            Base64Part("clean.bin", "harmless bytes")}));
  auto known = std::make_shared<KnownClean>();
  auto ahead = std::make_shared<FakeEngineScript>();
  ahead->identity = "engine 1";
  // The first scanned part, bad.com, is answered infected and the second, clean.bin, clean. The
  // text part is copied through, so only clean.bin becomes known.
  ahead->sweeps = {virus, FakeEngineScript::Sweep{}};
  VirusScanner prescanner(MemoryEngineEnvironment(ahead));
  prescanner.SetKnownClean(known);
  prescanner.Prescan(env.descriptor, env.SpoolText());
  ASSERT_EQ(known->size(), 1u);

  struct Case {
    const char* what;
    std::string identity;
    std::string spool;  // the message the scan is of
    size_t asked;       // parts the engine is asked about
  };
  const std::string other = env.State("msg00002.msg");
  // Only the same message with the same non-empty engine identity skips clean.bin. Every other
  // case asks about both scanned parts.
  for (const Case& c : {Case{"same engine", "engine 1", env.spool, 1}, Case{"another engine", "engine 2", env.spool, 2},
                        Case{"an engine without identity", "", env.spool, 2}, Case{"another message", "engine 1", other, 2}}) {
    SCOPED_TRACE(c.what);
    // The other message gets the same bytes under a different path, so only the path differs.
    if (c.spool == other) hmtest::WriteFile(other, env.SpoolText());
    MessageDescriptor descriptor = env.descriptor;
    // The descriptor points at c.spool's buffer, which outlives the scan within this iteration.
    descriptor.spoolPath = c.spool.c_str();
    auto script = std::make_shared<FakeEngineScript>();
    script->identity = c.identity;
    // The queue holds exactly as many answers as parts the case expects to be asked about.
    script->sweeps = c.asked == 1 ? std::deque<FakeEngineScript::Sweep>{virus}
                                  : std::deque<FakeEngineScript::Sweep>{virus, FakeEngineScript::Sweep{}};
    VirusScanner scanner(MemoryEngineEnvironment(script));
    scanner.SetKnownClean(known);
    EXPECT_EQ(scanner.ScanMessage(descriptor), 0) << "the infected part is found";
    EXPECT_EQ(SweptInMemory(*script).size(), c.asked) << ::testing::PrintToString(script->calls);
    // Even when clean.bin is not asked about, the scan still logs it as scanned.
    EXPECT_NE(env.Log().find("virus: Scanning clean.bin in msg " + c.spool), std::string::npos);
    // The scans add nothing to the store: it still holds the one entry from the prescan.
    EXPECT_EQ(known->size(), 1u);
  }
  // Forgetting a message with no entries changes nothing. Forgetting the prescanned one empties
  // the store.
  known->Forget(other);
  EXPECT_EQ(known->size(), 1u);
  known->Forget(env.spool);
  EXPECT_EQ(known->size(), 0u);
}

TEST(KnownClean, ExactBytesOnly) {
  KnownClean known;
  known.Add("/m1", "abcdef", "e");
  // An empty identity is never held, so "nothing known" cannot be matched.
  known.Add("/m1", "nothing known", "");  // an engine that cannot tell
  // A hold needs the same message path, byte-for-byte equal content and the same identity. A
  // change of case, a missing byte, another path or another identity each fail.
  EXPECT_TRUE(known.Holds("/m1", "abcdef", "e"));
  EXPECT_FALSE(known.Holds("/m1", "abcdeF", "e"));
  EXPECT_FALSE(known.Holds("/m1", "abcde", "e"));
  EXPECT_FALSE(known.Holds("/m1", "nothing known", ""));
  EXPECT_FALSE(known.Holds("/m2", "abcdef", "e"));
  EXPECT_FALSE(known.Holds("/m1", "abcdef", "f"));
  // Held bytes are bounded: more is not kept.
  known.Add("/m1", std::string(kKnownCleanLimit, 'x'), "e");
  EXPECT_EQ(known.size(), 1u);
}

struct FindingCase {
  const char* what;
  FakeEngineScript::Sweep sweep;
  bool quarantine;
};

// A part scanned from memory and reported gives the notice, report,
// quarantine file and log lines of the same part scanned from its file.
TEST(ScanMessage, AFindingInMemoryAsInAFile) {
  // Three scripted findings: a virus with a name, a failed scan flagged as encrypted, and a failed
  // scan carrying EIO.
  FakeEngineScript::Sweep virus;
  virus.result = kSaviVirusPresent;
  virus.names = {"Test.Virus"};
  FakeEngineScript::Sweep encrypted;
  encrypted.result = kSaviScanFailed;
  encrypted.encryptedNotice = true;
  FakeEngineScript::Sweep failed;
  failed.result = kSaviScanFailed;
  failed.systemError = EIO;
  const std::vector<FindingCase> cases = {
      {"a virus, deleted", virus, false},
      {"a virus, quarantined", virus, true},
      {"an encrypted archive", encrypted, false},
      {"a scan that failed", failed, true},
  };
  // The payload ends in control bytes, so the copy, report and quarantine must carry the same
  // bytes whichever way the part was scanned.
  const std::string payload = "bytes of the attachment\x01\x02";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    struct Outcome {
      int answer = -1;
      std::string copy, report;
      std::vector<std::string> state, quarantine, log, calls;
    };
    // One full scan, either through the file engine or the memory engine, with everything it
    // produced gathered for comparison.
    auto run = [&](bool memory) {
      WalkEnv env;
      const std::string quarantineFolder = env.dir / "quarantine";
      ScannerEnv::Settings([&](CRegistry& k) {
        k.SetValue("VirusEngine", 0);
        k.SetValue("Quarantine", c.quarantine);
        k.SetValue("QuarantinePath", quarantineFolder);
      });
      auto script = std::make_shared<FakeEngineScript>();
      // The first part, clean.txt, is answered clean, and the second, e.com, gets the case's
      // finding.
      script->sweeps = {FakeEngineScript::Sweep(), c.sweep};
      VirusScanner scanner(memory ? MemoryEngineEnvironment(script) : FakeEngineEnvironment(script));
      const std::string folder = scanner.WorkfileFolder();
      tw::MakeFolders(folder);
      // The name is taken: the workfile gets the next number.
      hmtest::WriteFile(folder + "/e.com", "an earlier file");
      env.Spool(Multipart("b", {Base64Part("clean.txt", "clean"), Base64Part("e.com", payload)}));
      Outcome o;
      o.answer = scanner.ScanMessage(env.descriptor);
      o.copy = env.Copy();
      // The infection report is read from its fixed path after each run.
      o.report = hmtest::ReadFile(VirusScanner::InfectionReportPath());
      o.state = FolderContents(env.data + "/state");
      o.quarantine = FolderContents(quarantineFolder);
      o.log = LogLines(env.Log());
      // Each run has its own root folder, so the root is replaced by "<root>" before the two logs
      // are compared.
      for (auto& line : o.log)
        for (size_t at; (at = line.find(env.dir.path())) != std::string::npos;) line.replace(at, env.dir.path().size(), "<root>");
      // Keeps only the sweep and file records, so other script entries do not enter the
      // comparison.
      for (const auto& call : script->calls)
        if (call.rfind("Sweep", 0) == 0 || call.rfind("file", 0) == 0 || call.rfind("no file", 0) == 0)
          o.calls.push_back(call);
      return o;
    };
    Outcome disk = run(false);
    Outcome memory = run(true);
    EXPECT_EQ(disk.answer, 0);
    EXPECT_EQ(memory.answer, disk.answer);
    // The taken name e.com pushes the workfile to e.com_001, and the notice uses that name.
    EXPECT_NE(disk.copy.find("Removed Attachment (e.com_001).txt"), std::string::npos) << disk.copy;
    EXPECT_EQ(memory.copy, disk.copy);
    EXPECT_FALSE(disk.report.empty());
    EXPECT_EQ(memory.report, disk.report);
    EXPECT_EQ(memory.state, disk.state);
    EXPECT_EQ(memory.quarantine, disk.quarantine);
    EXPECT_EQ(memory.log, disk.log);
    // From memory: both parts scanned there, no file until the finding.
    ASSERT_GE(memory.calls.size(), 2u);
    for (const auto& call : memory.calls) EXPECT_EQ(call.rfind("SweepMemory ", 0), 0u) << call;
    // The second memory sweep is of e.com_001, with the payload's full size.
    EXPECT_NE(memory.calls[1].find("/e.com_001 " + std::to_string(payload.size())), std::string::npos) << memory.calls[1];
  }
}

// The files of the workfile folder but the spool file, with their bytes;
// removed.
std::vector<std::string> TakeWorkfiles(const WalkEnv& env) {
  std::vector<std::string> out;
  for (const auto& name : hmtest::ListDir(env.data + "/state")) {
    // The spool file is skipped. Every other file is recorded and then removed, so the next
    // comparison starts with an empty folder.
    if (name == "msg00001.msg") continue;
    out.push_back(name + ": " + hmtest::ReadFile(env.State(name)));
    unlink(env.State(name).c_str());
  }
  return out;
}

// The message scan against the stream walk with workfiles on disk for
// each of files in one engine mode; compared counts the messages.
void CompareWithStreamWalk(int mode, const std::vector<std::string>& files, size_t& compared) {
  WalkEnv env;
  ScannerEnv::Settings([&](CRegistry& k) { k.SetValue("VirusEngine", mode); });
  // Logging is set before the scanner is made, so both the scan and the reference write their log
  // lines.
  CEventLog::SetLogging(0x3);
  VirusScanner scanner;
  const std::string report = VirusScanner::InfectionReportPath();
  size_t changed = 0;
  compared = 0;
  // Mode 2 finds nothing; every other message there is enough.
  const size_t stride = hmtest::CorpusStride() * (mode == kEngineSavi ? 1 : 2);
  for (size_t i = 0; i < files.size(); i += stride) {
    std::string text = hmtest::ReadFile(files[i]);
    // A mailbox "From " separator line is cut off, leaving the message itself.
    if (text.rfind("From ", 0) == 0) text.erase(0, text.find('\n') + 1);
    std::vector<std::string> messages = {text};
    // Every seventh index also gets a version enclosed as message/rfc822 next to an infected
    // attachment, so that infected messages are compared too.
    if (i % 7 == 0)
      messages.push_back(Multipart("v", {"Content-Type: message/rfc822\n\n" + text, Base64Part("v.com", EicarTestFile())}));
    // Every other message is handed over as the filter hands it, in the
    // bytes it holds; the file then holds other bytes, which must not be
    // read.
    const bool held = (i / stride) % 2 == 1;
    for (const auto& message : messages) {
      SCOPED_TRACE(files[i] + (held ? " (held)" : ""));
      env.Spool(message);
      const std::string spool = env.SpoolText();
      // After the spool text is captured, a held message's file is overwritten with other bytes. A
      // scan that read the file instead of the bytes it was handed would then disagree with the
      // reference.
      if (held) hmtest::WriteFile(env.spool, "Subject: not this\r\n\r\nbegin 644 x.com\r\n.\r\n");
      unlink(report.c_str());
      // An empty view means the scan reads the spool file. Otherwise it walks the held bytes.
      const int answer = scanner.ScanMessage(env.descriptor, held ? std::string_view(spool) : std::string_view());
      // An infected message is judged by its copy, a clean held message by the bytes it was
      // handed, and a clean file message by the spool file.
      const std::string copy = answer == 0 ? env.Copy() : held ? spool : env.SpoolText();
      const std::string newReport = hmtest::ReadFile(report);
      if (answer == 1) {
        ASSERT_NE(access(env.copyPath.c_str(), F_OK), 0);
      }
      // The copy and the report are removed before the reference runs, so that the reference's
      // report is its own.
      unlink(env.copyPath.c_str());
      unlink(report.c_str());
      // The workfiles left behind (those of clean blocks in text).
      const std::vector<std::string> left = TakeWorkfiles(env);

      VirusScanner reference;
      // The reference walks the captured spool text as a stream through ScanMimePart and writes
      // its copy into a temporary file.
      StdioFile in(fmemopen(const_cast<char*>(spool.data()), spool.size(), "rb"));
      StdioFile out(tmpfile());
      ASSERT_TRUE(in && out);
      reference.ScanMimePart(env.descriptor, reference.MimeTypes(), in.get(), out.get(), nullptr);
      fflush(out.get());
      // After the flush, ftello gives the copy's length, and the file is then rewound and read
      // back in full.
      std::string referenceCopy(static_cast<size_t>(ftello(out.get())), '\0');
      rewind(out.get());
      ASSERT_EQ(fread(referenceCopy.data(), 1, referenceCopy.size(), out.get()), referenceCopy.size());
      // The reference's Unchanged() gives the answer expected of the message scan, and the copy,
      // report and leftover workfiles must match too.
      ASSERT_EQ(answer, reference.Unchanged() ? 1 : 0);
      ASSERT_EQ(copy, referenceCopy);
      ASSERT_EQ(newReport, hmtest::ReadFile(report));
      unlink(report.c_str());
      ASSERT_EQ(left, TakeWorkfiles(env));
      changed += answer == 0;
      ++compared;
    }
  }
  if (mode == kEngineSavi) {
    // In kEngineSavi mode more than one message in twenty must come out changed, or too few
    // infected messages were compared.
    EXPECT_GT(changed, compared / 20) << "too few infected messages to compare";
  }
}

// Over the corpus, and with an infected attachment beside each of a
// share of its messages: the message scan answers and writes what the walk
// over a stream with workfiles on disk (ScanMimePart) answers and writes.
TEST(ScanMessage, SameAnswerAndCopyAsTheStreamWalkOverTheCorpus) {
  namespace fs = std::filesystem;
  // Skips the test when the corpus's file list is not installed.
  HM_REQUIRE(fs::exists(hmtest::CorpusFolder() + "/file_list.json"), "corpus not installed: scripts/fetch-corpus.sh");
  const std::vector<std::string> files = hmtest::CorpusFiles();
  ASSERT_GT(files.size(), 1000u);
  size_t compared = 0;
  // Both engine modes walk the same corpus, and the compared counts are added up.
  for (int mode : {kEngineSavi, kEngineCompatibility}) {
    SCOPED_TRACE("engine mode " + std::to_string(mode));
    size_t n = 0;
    CompareWithStreamWalk(mode, files, n);
    compared += n;
  }
  // Records how many messages were compared as a property of the test result.
  RecordProperty("compared", static_cast<int>(compared));
}

}  // namespace
