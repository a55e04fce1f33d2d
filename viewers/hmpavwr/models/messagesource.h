// MessageSource: where the archive viewer's messages live, as the area
// tree, the message list and the copy operation reach them: list, read,
// copy into, delete. ListedMessage is one message as the list shows it;
// EmptyMessageSource stands for tree nodes that hold no messages. The
// implementations: FolderMessageSource (one message per file, the pending
// queue) and ArchiveFileMessageSource (day files of many messages).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>
#include <string>

#include "dayfilescan.h"
#include "messagetable.h"

namespace avwr {

class MessageSource;

// Why a message could not be read, written or removed: an errno value, or
// this for a message that is no longer where and what the listing found.
inline constexpr int kMessageMoved = -1;

// A failure's reason as a box tells it ("disk full").
std::string FailureReason(int error);

// Called after each message of a long operation with how many are done;
// false asks it to stop (what is under way ends first).
using ProgressStep = std::function<bool(int done)>;

// One message as the list shows it, and where it is.
struct ListedMessage {
  std::string file;  // the file that holds it
  std::string subject, from, to;
  time_t date = 0;
  const MessageSource* source = nullptr;  // not owned
  int index = -1;    // in that source's last listing
  uint64_t offset = 0;
  uint64_t length = 0;

  HeaderFields Fields() const { return HeaderFields{from, to, subject, date}; }
  int64_t GetOffset() const;
  // Subject, From, To, Date and file all equal.
  bool operator==(const ListedMessage& o) const {
    return subject == o.subject && from == o.from && to == o.to && date == o.date && file == o.file;
  }
};

class MessageSource {
 public:
  MessageSource();
  virtual ~MessageSource();
  MessageSource(const MessageSource&) = delete;
  MessageSource& operator=(const MessageSource&) = delete;

  // Messages may be pasted or dropped here.
  virtual bool CanReceive() { return false; }
  virtual bool CanList() { return false; }
  virtual bool Open() { return false; }
  virtual bool Close() { return false; }
  // Messages found by the last listing (Open lists).
  virtual int Count() { return 0; }
  // The index-th message, or null (none, or one the list does not show).
  virtual std::unique_ptr<ListedMessage> GetMessage(int /*index*/) { return nullptr; }
  virtual bool CanAccept(int /*count*/) { return false; }
  // Starts writing a new message.
  virtual bool CreateMessage() { return false; }
  // Writes what `from` delivers for the message it has open; true once it
  // delivered all of it (or failed: EndMessage then fails), false when a
  // slice of time has passed first and the caller should call again.
  virtual bool WriteFrom(MessageSource& /*from*/) { return false; }
  // Finishes the new message: it is whole and visible, or gone. False when
  // anything failed on the way.
  virtual bool EndMessage() { return false; }
  // Many messages copied in: between BeginBatch and FinishBatch, EndMessage
  // may leave the last steps of each (the flush to disk, the final name) to
  // FinishBatch, which takes them for all at once: each message is whole on
  // disk before any of them gets its name. FinishBatch tells, for each
  // message EndMessage passed since BeginBatch, whether it is now whole and
  // visible (empty: all of them).
  virtual void BeginBatch() {}
  virtual std::vector<bool> FinishBatch() { return {}; }
  // Opens a listed message for Read, when it is still where and what the
  // listing found.
  virtual bool OpenRead(const ListedMessage& /*message*/) { return false; }
  // Bytes delivered; 0 at the end of the message, -1 on a read error.
  virtual int Read(char* /*buffer*/, int /*size*/) { return 0; }
  virtual bool CloseRead() { return false; }
  // Whether the source's place exists; records the state HasChanged
  // compares with.
  virtual bool Exists() { return false; }
  virtual bool HasChanged() { return false; }
  // The message list turns to another source.
  virtual bool Release() { return false; }
  // Removes a listed message, when it is still where and what the listing
  // found.
  virtual bool Delete(const ListedMessage& /*message*/) { return false; }
  // Removes listed messages as Delete does each, with as few rewrites as
  // the source allows (a day file is written anew once, whatever number
  // of its messages go). step is called as they go. The messages removed
  // (a subset of messages); lastError() tells why one was not.
  virtual std::vector<ListedMessage> DeleteMessages(const std::vector<ListedMessage>& messages,
                                                    const ProgressStep& step);
  // Why the last operation that failed did (FailureReason), 0 for none.
  int lastError() const { return m_lastError; }
  virtual int64_t GetOffset(const ListedMessage& message) const { return static_cast<int64_t>(message.offset); }

  // What the last listing found (the list reads its values from here).
  const MessageTable& Table() const { return m_table; }
  // A number naming this source while it lives, never reused in the
  // process; FindSource gives the live source of a number.
  uint32_t id() const { return m_id; }
  static MessageSource* FindSource(uint32_t id);

 protected:
  MessageTable m_table;
  int m_lastError = 0;

  // Notes errno (or `error`) as the reason of a failure; gives false.
  bool Fail(int error);

 private:
  uint32_t m_id;
};

// A tree node that holds no messages: every answer is false, 0 or none.
class EmptyMessageSource : public MessageSource {};

// The stored-form ending a copied message gets when it has none: the bytes
// to append after `tail` (the last bytes written, up to five) so that the
// text ends with its "." line. Empty when it ends so already.
std::string MissingTerminator(const std::string& tail, uint64_t written);

}  // namespace avwr
