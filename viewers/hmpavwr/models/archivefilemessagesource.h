// ArchiveFileMessageSource: messages kept one after another in day files:
// one day file (a day node of the tree), or every day file of a band's
// folder (the band node). The listing walks each file once, piece by piece,
// keeping only the place and list values of each message. A delete writes
// the file anew without the message and renames it over the old one while
// holding the day file's writers' lock (the lock the proxy's archive merge
// takes), so a merge at that moment waits and then appends to the new
// file. A copy into a day file is appended under the same lock and cut
// back off again when it fails. Reads and deletes first check that the
// message is still at its place (another program may have rewritten the
// file since it was listed).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "dayfilelock.h"
#include "messagesource.h"
#include "messagewriter.h"

namespace avwr {

// How long a listing waits for a writer to finish (then reads anyway: a
// message being appended shows as cut until the next listing).
inline constexpr int kListLockTries = 25;
inline constexpr int kListLockPauseMs = 20;
// One read of the listing.
inline constexpr size_t kListPiece = 1 << 20;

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
  bool Release() override { return true; }
  bool Delete(const ListedMessage& message) override;

  const std::vector<std::string>& files() const { return m_paths; }

 private:
  struct Seen {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    int64_t mtimeNs = 0;
    bool operator==(const Seen&) const = default;
  };
  // The files as they are now (a band's folder listed afresh).
  std::vector<std::string> CurrentPaths() const;
  std::vector<Seen> Look(const std::vector<std::string>& paths) const;
  bool ListFile(uint32_t number, const std::string& path);
  // The message at its place in fd, with its length now; false when it is
  // no longer there.
  bool Verify(int fd, const ListedMessage& message, ScannedMessage& now) const;
  bool OwnFile(const std::string& path) const;

  std::string m_folder;   // a band: its folder ("/" at the end) and pattern
  std::string m_pattern;
  std::vector<std::string> m_paths;  // the files of the last listing
  std::vector<std::string> m_seenPaths;
  std::vector<Seen> m_seen;          // for the change test

  LockedDayFile m_append;
  off_t m_appendStart = -1;
  MessageWriter m_writer;

  tw::UniqueFd m_reading;
  uint64_t m_readAt = 0;
  uint64_t m_readLeft = 0;
};

}  // namespace avwr
