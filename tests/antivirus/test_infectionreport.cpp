// Tests of the infection report's texts: the notice part, the lines of
// "infection.txt" and the log lines, byte for byte, for every kind of
// finding and every fate of its workfile.
#include <gtest/gtest.h>

#include "platform/wsaerrors.h"
#include "eventlog.h"
#include "infectionreport.h"

namespace {

// Checks BuildFindingTexts and BuildEndTexts directly, without a scan, comparing each result with
// the exact notice, infection.txt text and log lines. Finding makes an attachment finding for
// x.exe in msg00001.msg. Component turns that into a component of the TNEF block winmail.dat,
// where only a component whose opensNotice is set gets the notice head and opening. The end texts
// never add report lines, and names that are not ASCII change the notice head's encoding and the
// log's escaping. NoticeHead(name) is the plain ASCII head that finding texts for an ASCII name
// start with.
std::string NoticeHead(const std::string& name) {
  return "Content-Type: text/plain; charset=us-ascii;\r\n"
         "\tname=\"Removed Attachment (" +
         name +
         ").txt\"\r\n"
         "Content-Transfer-Encoding: 7bit\r\n"
         "Content-Disposition: attachment;\r\n"
         "\tfilename=\"Removed Attachment (" +
         name +
         ").txt\"\r\n"
         "\r\n"
         "ALERT - Hollowmere Pro Virus Scanner - ALERT\r\n\r\n";
}

// Every finding shares the same name and message, so the expected texts differ only by kind, virus
// list and error.
InfectionFinding Finding(FindingKind kind, std::vector<std::string> viruses = {}, int error = 0) {
  InfectionFinding f;
  f.kind = kind;
  f.name = "x.exe";
  f.message = "msg00001.msg";
  f.viruses = std::move(viruses);
  f.error = error;
  return f;
}

// opens is true only for the first component of a block, which writes the notice head and block
// opening. Later components add item lines only.
InfectionFinding Component(FindingKind kind, bool opens, std::vector<std::string> viruses = {}, int error = 0) {
  InfectionFinding f = Finding(kind, std::move(viruses), error);
  f.name = "clam.exe";
  f.block = "winmail.dat";
  f.component = true;
  f.opensNotice = opens;
  return f;
}

struct FindingCase {
  const char* what;
  InfectionFinding finding;
  std::string notice;
  std::string report;
  std::vector<ReportLogLine> log;
};

// A virus the engine could not name gives only the opening, with no report or log line. Scan
// errors give no log line from these texts. The report shows errors as eight lowercase hex digits,
// e.g. 13 as 0000000d and 0xA004020A as a004020a, while the notice shows 13 in decimal and
// 0xA004020A in hex.
TEST(InfectionReport, FindingTexts) {
  const FindingCase cases[] = {
      {"two viruses in an attachment",
       Finding(FindingKind::Virus, {"Troj/A", "W32/B"}),
       NoticeHead("x.exe") +
           "Attachment \"x.exe\" has been removed due to the following types\r\nof virus being found:\r\n\r\n"
           "\tTroj/A\r\n\tW32/B\r\n",
       "\tAttachment \"x.exe\" contains Troj/A virus\r\n\tAttachment \"x.exe\" contains W32/B virus\r\n",
       {{LOG_WARNING, "virus: msg00001.msg, component x.exe contains Troj/A virus"},
        {LOG_WARNING, "virus: msg00001.msg, component x.exe contains W32/B virus"}}},
      {"a virus the engine could not name",
       Finding(FindingKind::Virus),
       NoticeHead("x.exe") +
           "Attachment \"x.exe\" has been removed due to the following types\r\nof virus being found:\r\n\r\n",
       "",
       {}},
      {"an encrypted archive",
       Finding(FindingKind::Encrypted),
       NoticeHead("x.exe") +
           "Attachment \"x.exe\" has been removed as it is an encrypted archive and cannot be virus scanned.\r\n\r\n",
       "\tAttachment \"x.exe\" is an encrypted archive and cannot be scanned.\r\n",
       {{LOG_WARNING, "virus: msg00001.msg, component x.exe is an encrypted archive and cannot be scanned"}}},
      {"a scan error",
       Finding(FindingKind::ScanError, {}, 13),
       NoticeHead("x.exe") +
           "Attachment \"x.exe\" has been quarantined as a precaution due to internal error 13 during scanning.\r\n",
       "\tSystem error 0000000d occured whilst scanning \"x.exe\".\r\n",
       {}},
      {"a scan error with an engine result",
       Finding(FindingKind::ScanError, {}, static_cast<int>(0xA004020A)),
       NoticeHead("x.exe") +
           "Attachment \"x.exe\" has been quarantined as a precaution due to internal error 0xA004020A during "
           "scanning.\r\n",
       "\tSystem error a004020a occured whilst scanning \"x.exe\".\r\n",
       {}},
      {"the first TNEF component with a virus",
       Component(FindingKind::Virus, true, {"Clam"}),
       NoticeHead("clam.exe") +
           "Microsoft TNEF block \"winmail.dat\" has been removed due to the following virus issues\r\n"
           "found in encapsulated attachments:\r\n\r\n"
           "\tClam (in component clam.exe)\r\n",
       "\tMicrosoft TNEF block \"winmail.dat\" contains Clam virus in component clam.exe\r\n",
       {{LOG_WARNING, "virus: msg00001.msg, MS TNEF block winmail.dat component clam.exe contains Clam virus"}}},
      {"a later TNEF component: items only",
       Component(FindingKind::Virus, false, {"Clam"}),
       "\tClam (in component clam.exe)\r\n",
       "\tMicrosoft TNEF block \"winmail.dat\" contains Clam virus in component clam.exe\r\n",
       {{LOG_WARNING, "virus: msg00001.msg, MS TNEF block winmail.dat component clam.exe contains Clam virus"}}},
      {"an encrypted TNEF component",
       Component(FindingKind::Encrypted, false),
       "\tUnable to scan encrypted component clam.exe\r\n",
       "\tMicrosoft TNEF block \"winmail.dat\" component clam.exe is an encrypted archive and cannot be scanned\r\n",
       {{LOG_WARNING,
         "virus: msg00001.msg, MS TNEF block winmail.dat component clam.exe is an encrypted archive and cannot be "
         "scanned"}}},
      {"a scan error in a TNEF component",
       Component(FindingKind::ScanError, false, {}, 5),
       "\tSystem error 00000005 occured scanning component clam.exe\r\n",
       "\tSystem error 00000005 occured whilst scanning MS TNEF block \"winmail.dat\" component clam.exe.\r\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each of the three outputs is compared whole, so an extra line or a changed line end fails
    // the case.
    InfectionTexts t = BuildFindingTexts(c.finding);
    EXPECT_EQ(t.notice, c.notice);
    EXPECT_EQ(t.report, c.report);
    EXPECT_EQ(t.log, c.log);
  }
}

struct EndCase {
  const char* what;
  FindingKind kind;
  NoticeEnd end;
  WorkfileFate fate;
  std::string notice;
  std::vector<ReportLogLine> log;
};

// End texts depend on the finding's kind only for the log wording. The notice says "block" for a
// TNEF block and "attachment" otherwise, and adds the quarantine sentence only when the file was
// quarantined. The error 28 appears only in a failed move's log line, through ErrnoText. NoFile
// gives "\r\n" and no log line.
TEST(InfectionReport, EndTexts) {
  const std::string target = "/data/quarantine/x.exe_001";
  const EndCase cases[] = {
      {"infected, deleted", FindingKind::Virus, NoticeEnd::Attachment, WorkfileFate::Deleted, "\r\n",
       {{LOG_INFO, "virus: Infected workfile x.exe has been deleted"}}},
      {"infected, quarantined", FindingKind::Virus, NoticeEnd::Attachment, WorkfileFate::Quarantined,
       "\r\nThe attachment has been quarantined as \"x.exe_001\".\r\n",
       {{LOG_INFO, "virus: Infected workfile has been quarantined to " + target}}},
      {"encrypted, quarantined", FindingKind::Encrypted, NoticeEnd::Attachment, WorkfileFate::Quarantined,
       "\r\nThe attachment has been quarantined as \"x.exe_001\".\r\n",
       {{LOG_INFO, "virus: Encrypted archive workfile has been quarantined to " + target}}},
      {"scan error, quarantined", FindingKind::ScanError, NoticeEnd::Attachment, WorkfileFate::Quarantined,
       "\r\nThe attachment has been quarantined as \"x.exe_001\".\r\n",
       {{LOG_INFO, "virus: Due to system error workfile has been quarantined to " + target}}},
      {"a TNEF block, quarantined", FindingKind::Virus, NoticeEnd::TnefBlock, WorkfileFate::Quarantined,
       "\r\nThe block has been quarantined as \"x.exe_001\".\r\n",
       {{LOG_INFO, "virus: Infected workfile has been quarantined to " + target}}},
      {"the move failed", FindingKind::ScanError, NoticeEnd::Attachment, WorkfileFate::QuarantineFailed, "\r\n",
       {{LOG_ERROR, "Unable to quarantine file, error " + tw::ErrnoText(28)}}},
      {"no workfile could be made", FindingKind::ScanError, NoticeEnd::Attachment, WorkfileFate::NoFile, "\r\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InfectionTexts t = BuildEndTexts(c.kind, c.end, "x.exe", c.fate, target, 28);
    EXPECT_EQ(t.notice, c.notice);
    // End texts never write to infection.txt, whatever the fate.
    EXPECT_EQ(t.report, "");
    EXPECT_EQ(t.log, c.log);
  }
}

// A name that is not ASCII: the notice's name parameters are encoded
// (RFC 2047 for name, RFC 2231 for filename), its text is UTF-8 and says
// so, and the log shows the name escaped. A name that is not UTF-8 is
// read as Latin-1.
TEST(InfectionReport, NamesThatAreNotAscii) {
  struct Case {
    const char* what;
    std::string name;
    std::string word;      // the encoded word's base64
    std::string extended;  // the RFC 2231 value
    std::string shown;     // the name in the notice's text
    std::string logged;
  } cases[] = {
      {"UTF-8", "r\xc3\xa9sum\xc3\xa9.exe", "UmVtb3ZlZCBBdHRhY2htZW50IChyw6lzdW3DqS5leGUpLnR4dA==",
       "Removed%20Attachment%20%28r%C3%A9sum%C3%A9.exe%29.txt", "r\xc3\xa9sum\xc3\xa9.exe",
       "r\\xc3\\xa9sum\\xc3\\xa9.exe"},
      {"Latin-1", "caf\xe9.exe", "UmVtb3ZlZCBBdHRhY2htZW50IChjYWbDqS5leGUpLnR4dA==",
       "Removed%20Attachment%20%28caf%C3%A9.exe%29.txt", "caf\xc3\xa9.exe", "caf\\xe9.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InfectionFinding f = Finding(FindingKind::Virus, {"Troj/A"});
    f.name = c.name;
    InfectionTexts t = BuildFindingTexts(f);
    // A name that is not ASCII switches the head to charset utf-8 and 8bit transfer encoding. name
    // becomes an encoded word and filename uses the filename* form.
    EXPECT_EQ(t.notice,
              "Content-Type: text/plain; charset=utf-8;\r\n"
              "\tname=\"=?utf-8?B?" + c.word + "?=\"\r\n"
              "Content-Transfer-Encoding: 8bit\r\n"
              "Content-Disposition: attachment;\r\n"
              "\tfilename*=utf-8''" + c.extended + "\r\n"
              "\r\n"
              "ALERT - Hollowmere Pro Virus Scanner - ALERT\r\n\r\n"
              "Attachment \"" + c.shown + "\" has been removed due to the following types\r\nof virus being found:\r\n\r\n"
              "\tTroj/A\r\n");
    EXPECT_EQ(t.report, "\tAttachment \"" + c.name + "\" contains Troj/A virus\r\n");
    EXPECT_EQ(t.log, (std::vector<ReportLogLine>{
                         {LOG_WARNING, "virus: msg00001.msg, component " + c.logged + " contains Troj/A virus"}}));
    // The quarantine sentence converts the name as the finding text does, and the log escapes the
    // full target path's name part the same way.
    InfectionTexts end = BuildEndTexts(FindingKind::Encrypted, NoticeEnd::Attachment, c.name,
                                       WorkfileFate::Quarantined, "/q/" + c.name + "_001", 0);
    EXPECT_EQ(end.notice, "\r\nThe attachment has been quarantined as \"" + c.shown + "_001\".\r\n");
    EXPECT_EQ(end.log, (std::vector<ReportLogLine>{
                           {LOG_INFO, "virus: Encrypted archive workfile has been quarantined to /q/" + c.logged + "_001"}}));
  }
}

}  // namespace
