// The texts of an infection report, built from what a file scan found:
// the notice part that stands in the cleaned copy in place of a withheld
// attachment, the lines for "infection.txt" and the log lines. Nothing
// here touches a file; VirusScanner::ReportInfection writes the texts and
// disposes of the workfile.
#pragma once

#include <string>
#include <vector>

// What a report is about.
enum class FindingKind {
  Virus,      // the engine named viruses (possibly none it could name)
  Encrypted,  // an encrypted archive: it cannot be scanned
  ScanError,  // the scan failed with an error code
};

// One report of a file scan.
struct InfectionFinding {
  FindingKind kind = FindingKind::Virus;
  // The workfile's name (after its last "/").
  std::string name;
  // For a TNEF component: the TNEF workfile's name. Empty otherwise.
  std::string block;
  bool component = false;
  // Whether the notice part begins with this report (false for the later
  // components of a TNEF block, whose notice the first one began).
  bool opensNotice = true;
  int error = 0;  // ScanError
  std::vector<std::string> viruses;
  // The message as log lines name it.
  std::string message;
};

// A log line and its level (LOG_INFO, LOG_WARNING, LOG_ERROR).
struct ReportLogLine {
  int level;
  std::string text;
  bool operator==(const ReportLogLine& o) const { return level == o.level && text == o.text; }
};

// The texts of one report: what goes into the cleaned copy, into
// "infection.txt", and into the event log, each in order.
struct InfectionTexts {
  std::string notice;
  std::string report;
  std::vector<ReportLogLine> log;
};

// The first text of a new "infection.txt".
inline constexpr const char* kInfectionReportHeading = "The virus scanner found the following issues:\r\n\r\n";

// The texts of a finding: the notice's start (when it opens the notice)
// and its item lines, the report-file lines and the log lines.
// The error number of a scan error as the notice shows it: a system error
// in decimal, an engine result (top bit set) in unsigned hexadecimal
// ("0xA0041701").
std::string ErrorNumberText(int error);

InfectionTexts BuildFindingTexts(const InfectionFinding& finding);

// What became of the workfile of a report that ends a notice.
enum class WorkfileFate {
  Deleted,           // an infected file, quarantine off
  Quarantined,       // moved into the quarantine folder (or left in place by
                     // the on-access mode) as target
  QuarantineFailed,  // every move failed with moveError; it stays where it was
  NoFile,            // none could be made: nothing to dispose of
};

// Whether the notice ends an attachment's report or a TNEF block's.
enum class NoticeEnd { Attachment, TnefBlock };

// The texts that end a notice (its blank line and, when the file was
// quarantined, the line naming where) and the log line of the workfile's
// fate. name: the workfile's name; target: where it went (a path);
// kind: the finding's (for the quarantine's log line).
InfectionTexts BuildEndTexts(FindingKind kind, NoticeEnd end, const std::string& name, WorkfileFate fate,
                             const std::string& target, int moveError);
