// FolderMessageSource: a folder of one-message files (the pending queue,
// folder areas). New messages are named from the next message number
// through the area's name format, written under a name the folder's
// pattern does not match and renamed to theirs once complete, so a
// collection never sees half a message; a name never replaces a file.
// The file being written is locked (leftovers.h: a killed writer's file is
// removed at the next start, a live one's never).
#pragma once

#include <string>
#include <vector>

#include "leftovers.h"
#include "messagesource.h"
#include "messagewriter.h"
#include "platform/folderwatch.h"
#include "platform/fsops.h"

namespace avwr {

// The name format of new files when an area gives none that is safe.
inline constexpr const char* kDefaultMessageNameFormat = "msg%05x.msg";
// Numbers drawn before a new file gives up finding a free name.
inline constexpr int kNameTries = 16;

// A file name from a name format and a number. Only formats with exactly
// one integer conversion (%d, %u, %x or %X, with an optional 0 flag and a
// width of up to 9) and "%%" are used; anything else (a format is a
// setting, and so outside input) gives false. The name must be a plain file
// name.
bool FormatMessageName(const std::string& format, unsigned number, std::string& name);

class FolderMessageSource : public MessageSource {
 public:
  // folder: with or without its final "/"; pattern: the files that belong
  // (a wildcard); nameFormat: as FormatMessageName takes it.
  FolderMessageSource(std::string folder, std::string pattern, std::string nameFormat);
  ~FolderMessageSource() override;

  bool CanReceive() override { return true; }
  bool CanList() override { return true; }
  bool Open() override;
  bool Close() override { return true; }
  int Count() override { return static_cast<int>(m_table.size()); }
  std::unique_ptr<ListedMessage> GetMessage(int index) override;
  bool CanAccept(int /*count*/) override { return true; }
  bool CreateMessage() override;
  bool WriteFrom(MessageSource& from) override { return m_writer.WriteFrom(from); }
  bool EndMessage() override;
  void BeginBatch() override;
  std::vector<bool> FinishBatch() override;
  bool OpenRead(const ListedMessage& message) override;
  int Read(char* buffer, int size) override;
  bool CloseRead() override;
  bool Exists() override;
  bool HasChanged() override;
  bool Release() override { return true; }
  bool Delete(const ListedMessage& message) override;
  int64_t GetOffset(const ListedMessage&) const override { return 0; }

  const std::string& folder() const { return m_folder; }
  // The final path of the last message EndMessage completed.
  const std::string& lastWritten() const { return m_lastWritten; }

 private:
  bool Matches(const std::string& name) const;
  // Renames a complete part file to its final name (the one drawn, or a
  // fresh one when that was taken meanwhile); removes it when it cannot.
  bool NamePart(const std::string& part);

  std::string m_folder;  // ends with "/"
  std::string m_pattern;
  std::string m_format;
  std::vector<std::string> m_names;  // the files of the last listing
  tw::FolderWatch m_watch;
  bool m_watching = false;

  tw::UniqueFd m_writing;
  tw::FileLock m_writingLock;
  std::string m_partPath;
  MessageWriter m_writer;
  std::string m_lastWritten;
  bool m_batch = false;
  std::vector<std::string> m_batchParts;  // written, closed, not yet flushed or named

  tw::UniqueFd m_reading;
};

}  // namespace avwr
