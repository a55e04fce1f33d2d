// Message: one entry of the mailbox a session shows to the e-mail client
// (a server message that survived the filter, a report message the proxy
// wrote, or a pending-queue message). Its stored-message files, their
// names and the pending folder are the store's (spoolfiles.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "spoolfiles.h"

// The server's unique id is cut to this many characters.
inline constexpr size_t kUniqueIdMax = 79;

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
  // A copy of it is in the archive: a collection that ended before the
  // server answered its QUIT archived it (the mailbox state says so), or
  // this one secured its copy. It is not archived again.
  bool archived = false;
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
