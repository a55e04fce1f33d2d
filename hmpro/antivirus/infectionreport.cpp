// The texts of an infection report: the notice part, the lines of
// "infection.txt" and the log lines, from a finding and from the fate of
// its workfile.
#include "infectionreport.h"

#include "eventlog.h"
#include "platform/textfmt.h"

using tw::StrFormatC;

namespace {

// Lines 1 to 7 of the notice part and the opening text of its case.
std::string NoticeStart(const InfectionFinding& f) {
  const char* name = f.name.c_str();
  std::string text = "Content-Type: text/plain; charset=us-ascii;\r\n";
  text += StrFormatC("\tname=\"Removed Attachment (%s).txt\"\r\n", name);
  text += "Content-Transfer-Encoding: 7bit\r\n";
  text += "Content-Disposition: attachment;\r\n";
  text += StrFormatC("\tfilename=\"Removed Attachment (%s).txt\"\r\n", name);
  text += "\r\n";
  text += "ALERT - Hollowmere Pro Virus Scanner - ALERT\r\n\r\n";
  if (f.component)
    text += StrFormatC(
        "Microsoft TNEF block \"%s\" has been removed due to the following virus issues\r\n"
        "found in encapsulated attachments:\r\n\r\n",
        f.block.c_str());
  else if (f.kind == FindingKind::Encrypted)
    text += StrFormatC(
        "Attachment \"%s\" has been removed as it is an encrypted archive and cannot be virus scanned.\r\n\r\n", name);
  else if (f.kind == FindingKind::ScanError)
    text += StrFormatC(
        "Attachment \"%s\" has been quarantined as a precaution due to internal error %d during scanning.\r\n", name,
        f.error);
  else
    text += StrFormatC("Attachment \"%s\" has been removed due to the following types\r\nof virus being found:\r\n\r\n",
                       name);
  return text;
}

}  // namespace

InfectionTexts BuildFindingTexts(const InfectionFinding& f) {
  InfectionTexts t;
  if (f.opensNotice) t.notice = NoticeStart(f);
  const char* name = f.name.c_str();
  const char* block = f.block.c_str();
  const char* message = f.message.c_str();
  const unsigned error = static_cast<unsigned>(f.error);
  switch (f.kind) {
    case FindingKind::Encrypted:
      if (f.component) {
        t.log.push_back({LOG_WARNING,
                         StrFormatC("virus: %s, MS TNEF block %s component %s is an encrypted archive and cannot be "
                                    "scanned",
                                    message, block, name)});
        t.report = StrFormatC(
            "\tMicrosoft TNEF block \"%s\" component %s is an encrypted archive and cannot be scanned\r\n", block, name);
        t.notice += StrFormatC("\tUnable to scan encrypted component %s\r\n", name);
      } else {
        t.log.push_back(
            {LOG_WARNING,
             StrFormatC("virus: %s, component %s is an encrypted archive and cannot be scanned", message, name)});
        t.report = StrFormatC("\tAttachment \"%s\" is an encrypted archive and cannot be scanned.\r\n", name);
      }
      break;
    case FindingKind::ScanError:
      // The scan logged the error itself.
      if (f.component) {
        t.report = StrFormatC("\tSystem error %08x occured whilst scanning MS TNEF block \"%s\" component %s.\r\n",
                              error, block, name);
        t.notice += StrFormatC("\tSystem error %08x occured scanning component %s\r\n", error, name);
      } else {
        t.report = StrFormatC("\tSystem error %08x occured whilst scanning \"%s\".\r\n", error, name);
      }
      break;
    case FindingKind::Virus:
      for (const auto& v : f.viruses) {
        const char* virus = v.c_str();
        if (f.component) {
          t.log.push_back({LOG_WARNING, StrFormatC("virus: %s, MS TNEF block %s component %s contains %s virus",
                                                   message, block, name, virus)});
          t.report += StrFormatC("\tMicrosoft TNEF block \"%s\" contains %s virus in component %s\r\n", block, virus,
                                 name);
          t.notice += StrFormatC("\t%s (in component %s)\r\n", virus, name);
        } else {
          t.log.push_back(
              {LOG_WARNING, StrFormatC("virus: %s, component %s contains %s virus", message, name, virus)});
          t.report += StrFormatC("\tAttachment \"%s\" contains %s virus\r\n", name, virus);
          t.notice += StrFormatC("\t%s\r\n", virus);
        }
      }
      break;
  }
  return t;
}

InfectionTexts BuildEndTexts(FindingKind kind, NoticeEnd end, const std::string& name, WorkfileFate fate,
                             const std::string& target, int moveError) {
  InfectionTexts t;
  t.notice = "\r\n";
  switch (fate) {
    case WorkfileFate::Deleted:
      t.log.push_back({LOG_INFO, StrFormatC("virus: Infected workfile %s has been deleted", name.c_str())});
      break;
    case WorkfileFate::QuarantineFailed:
      t.log.push_back({LOG_ERROR, StrFormatC("Unable to quarantine file, error %d", moveError)});
      break;
    case WorkfileFate::Quarantined: {
      size_t slash = target.find_last_of('/');
      const std::string targetName = slash == std::string::npos ? target : target.substr(slash + 1);
      t.notice += StrFormatC(end == NoticeEnd::TnefBlock ? "The block has been quarantined as \"%s\".\r\n"
                                                         : "The attachment has been quarantined as \"%s\".\r\n",
                             targetName.c_str());
      const char* line = kind == FindingKind::ScanError   ? "virus: Due to system error workfile has been quarantined to %s"
                         : kind == FindingKind::Encrypted ? "virus: Encrypted archive workfile has been quarantined to %s"
                                                          : "virus: Infected workfile has been quarantined to %s";
      t.log.push_back({LOG_INFO, StrFormatC(line, target.c_str())});
      break;
    }
  }
  return t;
}
