// Spool files: the stored messages of the proxy under the data root, the
// names they are given, the pending folder, and the descriptor the filter
// and the virus scanner get for one spool file.
//
// Stored message (twcommon's storedform.h): the exact bytes of the body of
// a POP3 multi-line answer. Every line ends with CR LF, dot-stuffed lines
// stay stuffed, and the last line is "." (the text ends "\r\n.\r\n"). A
// header-only message is the answer to "TOP n 0". Files, below the data
// root:
//   spool / report file   state/msg%05x.msg   (%05x: a fresh GetNextId)
//   pending-queue file    pending/*.msg
// Spool and report names come only from GetNextId, never from anything a
// server sent; they are created exclusively and never overwrite a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// A spool id is five lower-case hexadecimal digits.
inline constexpr size_t kSpoolIdLength = 5;
// Fresh numbers drawn before an exclusive create gives up.
inline constexpr int kSpoolCreateTries = 16;
// DeleteSpoolFile's tries.
inline constexpr int kDeleteTries = 10;

// Five lower-case hexadecimal digits.
bool IsSpoolId(const std::string& id);
// <data root>/state/msg<spoolId>.msg
std::string SpoolPath(const std::string& spoolId);
// A spool id as its number, and back: -1 for what is no spool id.
int SpoolIdNumber(const std::string& spoolId);
std::string SpoolIdText(uint32_t number);
// <data root>/pending
std::string PendingFolder();
// Creates a new spool (or report) file under a fresh number, exclusively
// (O_EXCL, mode 0600): a name that exists is never reused, another number
// is drawn instead. Gives the open file ("wb") and its id and path, or
// null (logged "Unable to create %s").
FILE* CreateSpoolFile(std::string& spoolId, std::string& path);
// Removes a file in up to kDeleteTries tries; a missing file counts as
// removed. Logs "Deleted %s" or "Unable to delete %s".
bool DeleteSpoolFile(const char* path);

// What the filter and the virus scanner are given for one message.
struct MessageDescriptor {
  int32_t size = sizeof(MessageDescriptor);
  const char* envelopeSender = nullptr;
  const char* envelopeRecipient = nullptr;
  const char* spoolPath = nullptr;
  int32_t id = 0;
  int32_t options[4] = {1, 1, 1, 1};
  uint8_t optionBytes[2] = {0, 0};
  int32_t lastOption = 0;
};

// POP3 carries no envelope: these stand for the remote sender and the
// local recipient, in the proxy and in the rule test alike.
inline constexpr const char* kEnvelopeSender = "remote-sender@hollowmere.invalid";
inline constexpr const char* kEnvelopeRecipient = "local-recipient@hollowmere.invalid";

// A descriptor for the spool file at spoolPath. Its id is the number the
// spool file was named after ("msg%05x.msg", drawn once for the file);
// only a file named otherwise draws a fresh number.
MessageDescriptor MakeMessageDescriptor(const char* spoolPath);
// The number in a spool file name ".../msg%05x.msg", or -1 when the
// path's last part is not such a name.
int SpoolNumberOf(const char* path);
