// Message: one entry of the mailbox a session shows to the e-mail client
// (a server message that survived the filter, a report message the proxy
// wrote, or a pending-queue message), and the stored-message files.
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

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// The server's unique id is cut to this many characters.
inline constexpr size_t kUniqueIdMax = 79;
// A spool id is five lower-case hexadecimal digits.
inline constexpr size_t kSpoolIdLength = 5;
// Fresh numbers drawn before an exclusive create gives up.
inline constexpr int kSpoolCreateTries = 16;
// DeleteSpoolFile's tries.
inline constexpr int kDeleteTries = 10;

// Where the bytes of an entry are, and so how RETR, TOP and LIST serve it.
enum class MessageStore : uint8_t {
  ServerOnly,       // on the server only: RETR and TOP are relayed
  HeaderOnlySpool,  // spool file with the header ("TOP n 0"), the body on the server
  WholeSpool,       // spool file with the whole message
  HeaderOnlyText,   // the header in text, the body on the server
  WholeText,        // the whole message in text
  Report,           // a report message the proxy wrote: its spool file
  PendingText,      // a pending-queue message read into text
  PendingFile,      // a pending-queue message that could not be read: its file
};

class Message {
 public:
  // A server entry: the 1-based server number and the size from LIST.
  Message(int serverNumber, int size);
  // A report entry whose text lives in the report file of spoolId.
  explicit Message(const char* spoolId);
  // A pending-queue entry; reads the text and closes file.
  Message(FILE* file, const char* path);
  ~Message();
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  // Opens state/msg<spoolId>.msg, keeps the id and reads the text (none
  // when the file cannot be opened or the id is not a spool id).
  bool Load(const char* spoolId);
  // Drops the text; with a file, reads it whole up to and including the
  // first "\r\n.\r\n" (added when missing) and closes the file. The
  // store becomes the text form of the entry's kind (pending, header only,
  // whole), or without text the form that has none; a report keeps its
  // file.
  void ReadText(FILE* file);
  // The size field when known; else the length of the spool file of an
  // entry with a spool id (0 when it cannot be examined); else 0.
  int Size() const;
  // Opens the entry's stored file for reading ("rb"); null (logged) when it
  // cannot. The caller closes it.
  FILE* OpenSpool();
  // Stores a unique id, cut to kUniqueIdMax characters.
  void SetUniqueId(const std::string& id);

  // What the store says about the entry.
  bool HasText() const;     // its bytes are in text
  bool HeaderOnly() const;  // only its header is kept; the body is on the server
  bool IsLocal() const;     // the proxy's own (report or pending queue): not on the server
  bool IsPending() const;   // from the pending queue (filePath)
  // The server holds the only copy again (a spool copy that failed).
  void DropStoredCopy();

  // The stored message when HasText, and the path of the file the entry
  // was read from or is served from (a pending-queue file; a spool file
  // only while it is open). Most entries of a large mailbox have neither:
  // they are kept apart, so such an entry costs no room for them.
  const std::string& Text() const;
  void SetText(std::string bytes);
  const std::string& FilePath() const;
  void SetFilePath(std::string path);

  MessageStore store = MessageStore::ServerOnly;
  bool deleted = false;
  // The client retrieved the whole entry (RETR).
  bool retrieved = false;
  int size = -1;
  int serverNumber = 0;
  // Bytes the filter added to the header of a header-only spool file (its
  // size towards the client is the server's size plus these).
  int headerAdded = 0;
  std::string uniqueId;
  std::string spoolId;

 private:
  struct LocalCopy {
    std::string text;
    std::string filePath;
  };
  // A field of the local copy (empty without one), and setting it (the
  // copy is made for a value, and dropped once it holds nothing).
  const std::string& Local(std::string LocalCopy::*field) const;
  void SetLocal(std::string LocalCopy::*field, std::string value);
  void ReleaseEmptyCopy();
  std::unique_ptr<LocalCopy> m_local;
};

// "HM%08x%04d%02d%02d%02d%02d%02d": a fresh number and the local time.
std::string GeneratedUniqueId();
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

// What the filter is given for one message.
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
