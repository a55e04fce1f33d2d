// MessageSource: what the filter may ask of whoever holds the message it
// checks: the message's size, whether only its header is spooled yet, and
// the whole message in place of that header. A proxy session answers for
// the entry it is analysing; MessageFileSource answers for a message file
// on its own (the rule editor's script test).
#pragma once

#include <string>

class MessageSource {
 public:
  virtual ~MessageSource() = default;
  // The message's size in bytes as its holder knows it (for a header-only
  // spool file: the size the server gave).
  virtual int MessageSize() const = 0;
  // True while the spool file holds only the message's header.
  virtual bool MessageHeaderOnly() const = 0;
  // Replaces a header-only spool file with the whole message; true when
  // the file holds the whole message now. A failure leaves the header-only
  // file as it was, and is not tried again for the same message.
  virtual bool DownloadWholeMessage() = 0;
  // True when a copy of the message is in the archive already (a
  // collection that ended before the server answered its QUIT archived
  // it): the check does not archive it again.
  virtual bool MessageArchived() const { return false; }
};

// A message file that is all there is: its size is the file's, and it is
// always whole.
class MessageFileSource : public MessageSource {
 public:
  explicit MessageFileSource(std::string path) : m_path(std::move(path)) {}
  int MessageSize() const override;
  bool MessageHeaderOnly() const override { return false; }
  bool DownloadWholeMessage() override { return true; }

 private:
  std::string m_path;
};
