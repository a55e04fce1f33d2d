// Report messages: mail the proxy itself puts into the mailbox (the
// collection report, the collection time-out notice), written as stored
// messages into spool files of their own.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// Creates a spool file for a report message and writes its header block
// (Message-Id, Date, To, From, Reply-To, Subject, the empty line). Gives
// the file open for the body and its id and path, or null when it cannot
// be made (logged "Unable to create %s"; nothing is left behind).
FILE* CreateReportFile(const char* subject, std::string& spoolId, std::string& path);
// A body in stored form: line ends become CR LF and a line that starts
// with "." is stuffed, so no line of the report can end the message early;
// the "." line follows. Lines may end "\n" or "\r\n".
std::string ReportBody(std::string_view body);
