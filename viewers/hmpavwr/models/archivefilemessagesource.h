// ArchiveFileMessageSource: messages kept one after another in day files:
// one day file (a day node of the tree), or every day file of a band's
// folder (the band node). The listing walks each file once, piece by piece,
// keeping only the place and list values of each message. A delete writes
// the file anew without the messages that go (once for all of them) and
// renames it over the old one while
// holding the day file's writers' lock (the lock the proxy's archive merge
// takes), so a merge at that moment waits and then appends to the new
// file. A copy into a day file is appended under the same lock and cut
// back off again when it fails. Reads and deletes first check that the
// message is still at its place (another program may have rewritten the
// file since it was listed). Changes are followed through a watch on the
// folder: a look costs one read of the watch while nothing happens, and a
// band lists again only the day files that changed since its last listing.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "dayfilelock.h"
#include "messagesource.h"
#include "messagewriter.h"
#include "platform/folderwatch.h"

namespace avwr {

// How long a listing waits for a writer to finish (then reads anyway: a
// message being appended shows as cut until the next listing).
inline constexpr int kListLockTries = 25;
inline constexpr int kListLockPauseMs = 20;
// One read of the listing.
inline constexpr size_t kListPiece = 1 << 20;
// Day files a delete writes anew before it flushes them all and puts them
// in place (each holds two descriptors meanwhile).
inline constexpr size_t kRewritesAtOnce = 64;

class ArchiveFileMessageSource : public MessageSource {
 public:
  // One day file.
  explicit ArchiveFileMessageSource(std::string path);
  // Every file of folder matching pattern (a band), listed anew at each
  // Open; it takes no new messages.
  ArchiveFileMessageSource(std::string folder, std::string pattern);
  ~ArchiveFileMessageSource() override;

  bool CanReceive() override { return m_folder.empty(); }
  bool CanList() override { return true; }
  bool Open() override;
  bool Close() override;
  int Count() override { return static_cast<int>(m_table.size()); }
  std::unique_ptr<ListedMessage> GetMessage(int index) override;
  bool CanAccept(int /*count*/) override { return m_folder.empty(); }
  bool CreateMessage() override;
  bool WriteFrom(MessageSource& from) override { return m_writer.WriteFrom(from); }
  bool EndMessage() override;
  bool OpenRead(const ListedMessage& message) override;
  int Read(char* buffer, int size) override;
  bool CloseRead() override;
  bool Exists() override;
  bool HasChanged() override;
  bool Release() override;
  bool Delete(const ListedMessage& message) override;
  std::vector<ListedMessage> DeleteMessages(const std::vector<ListedMessage>& messages,
                                            const ProgressStep& step) override;

  const std::vector<std::string>& files() const { return m_paths; }
  // A band's folder ("/" at the end); empty for one day file.
  const std::string& folder() const { return m_folder; }
  // Day files the last Open read (all of them, or only those that changed).
  size_t filesRead() const { return m_filesRead; }

 private:
  // The files as they are now (a band's folder listed afresh).
  std::vector<std::string> CurrentPaths() const;
  bool ListFile(uint32_t number, const std::string& path, std::vector<char>& buffer);
  // The folder the watch follows, and whether a name there is one of ours.
  std::string WatchedFolder() const;
  bool Ours(const std::string& name) const;
  // Takes what the watch saw into m_dirty and m_relistAll (the watch is
  // started first when it is not running: then everything is new). True
  // when a file of ours changed since the last look.
  bool Note();
  // The message at its place in fd, with its length now; false when it is
  // no longer there.
  bool Verify(int fd, const ListedMessage& message, ScannedMessage& now) const;
  bool OwnFile(const std::string& path) const;
  // A day file written anew without some of its messages, held under its
  // writers' lock until it replaces the file.
  struct Rewrite;
  // Writes the day file of group (all of that file, in place order) anew,
  // without those of its messages still at their places, not yet flushed
  // or renamed. False when there is nothing to do or it failed.
  bool PrepareRewrite(const std::vector<const ListedMessage*>& group, Rewrite& rewrite);
  // Flushes the file system once, then puts each rewrite in place of its
  // day file; the messages that went are added to removed.
  void CommitRewrites(std::vector<std::unique_ptr<Rewrite>>& rewrites, std::vector<ListedMessage>& removed);

  std::string m_folder;   // a band: its folder ("/" at the end) and pattern
  std::string m_pattern;
  std::vector<std::string> m_paths;  // the files of the last listing
  tw::FolderWatch m_watch;
  bool m_watching = false;
  bool m_relistAll = true;           // the next Open lists every file
  std::vector<std::string> m_dirty;  // names changed since the last listing
  size_t m_filesRead = 0;

  LockedDayFile m_append;
  off_t m_appendStart = -1;
  MessageWriter m_writer;

  tw::UniqueFd m_reading;
  uint64_t m_readAt = 0;
  uint64_t m_readLeft = 0;
};

}  // namespace avwr
