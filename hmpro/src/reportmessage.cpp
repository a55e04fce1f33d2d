// Building report messages: the file and its header block.
#include "reportmessage.h"

#include <algorithm>

#include "eventlog.h"
#include "maildate.h"
#include "message.h"
#include "platform/textfmt.h"
#include "dataroots.h"

namespace {

// The mail domain in the Message-Id of report messages.
constexpr char kReportDomain[] = "hollowmere.invalid";

}  // namespace

FILE* CreateReportFile(const char* subject, std::string& spoolId, std::string& path) {
  FILE* file = CreateSpoolFile(spoolId, path);  // logs "Unable to create %s"
  if (!file) return nullptr;
  char date[128];
  GetInternetTimeString(date, sizeof date);
  std::string title = subject ? subject : "";
  // Carriage returns and line feeds are removed, so a subject cannot add header lines.
  title.erase(std::remove_if(title.begin(), title.end(), [](char c) { return c == '\r' || c == '\n'; }),
              title.end());
  // The Message-Id is the next GetNextId value as eight hex digits at the report domain. The block
  // ends with the empty line, so the caller writes the body next.
  std::string head = tw::StrFormatC("Message-Id: <%08x@%s>\r\n", static_cast<unsigned>(GetNextId()), kReportDomain) +
                     "Date: " + date + "\r\n" +
                     "To: \"Local User\"\r\n"
                     "From: \"Hollowmere\"\r\n"
                     "Reply-To: null\r\n"
                     "Subject: " + title + "\r\n\r\n";
  // After a short write the file is closed, logged and deleted, so a failed report leaves no spool
  // file behind.
  if (fwrite(head.data(), 1, head.size(), file) != head.size()) {
    fclose(file);
    CEventLog().LogEvent(LOG_ERROR, "Unable to create %s", path.c_str());
    DeleteSpoolFile(path.c_str());
    return nullptr;
  }
  return file;
}
