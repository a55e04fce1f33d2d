// Report messages: mail the proxy itself puts into the mailbox (the
// collection report, the collection time-out notice), written as stored
// messages into spool files of their own; their bodies take the stored
// form through tw::ToStoredForm.
#pragma once

#include <cstdio>
#include <string>

// Creates a spool file for a report message and writes its header block
// (Message-Id, Date, To, From, Reply-To, Subject, the empty line). Gives
// the file open for the body and its id and path, or null when it cannot
// be made (logged "Unable to create %s"; nothing is left behind).
FILE* CreateReportFile(const char* subject, std::string& spoolId, std::string& path);
