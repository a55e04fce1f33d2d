// Archives: each rating band can keep a copy of the messages that fall
// into it, in day files of its archive folder ("ArchivePath%d"; the names
// and the walk over a folder are the store's, dayfiles.h).
//
// A message leaves the server only once a complete copy of it is on disk:
// before the session sends QUIT (which makes the server commit the
// collection's deletions), the copies are appended to their day files and
// flushed, file and folder (ArchiveCopies::Secure). Copies of a collection
// that never got that far are discarded: the server keeps those messages. A
// collection only touches the bytes it wrote itself; a temporary file that
// no live collection of this process holds was left by a session that died
// before its QUIT, and DropArchiveLeftovers removes it: the server still
// has those messages (the next collection archives them), or the day file
// has their copies already. The session names the messages whose copies
// were secured in its mailbox state before QUIT (ArchiveCopies::
// SecuredSpools), so a collection that sees them again because the server
// never took that QUIT does not archive them again.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

#include "dayfiles.h"
#include "platform/fsops.h"
#include "twmutex.h"

// Held while one temporary file is appended to its day file; the append
// also holds the day file's writers' lock (LockedDayFile, dayfilelock.h),
// which other programs writing day files take too.
extern TWMutex ArchiveMergeMutex;

// Tries of the temporary day file's open, and the pause between them.
inline constexpr int kArchiveOpenTries = 20;
inline constexpr int kArchiveOpenPauseMs = 100;
// The archive copies one collection made: which temporary day files it
// appended to, and where its own bytes start in each. While it holds a
// temporary file, the file is registered as live in the process, so
// DropArchiveLeftovers leaves it alone.
class ArchiveCopies {
 public:
  ArchiveCopies() = default;
  // Lets go of the temporary files as they are (nothing merged or cut).
  ~ArchiveCopies();
  ArchiveCopies(const ArchiveCopies&) = delete;
  ArchiveCopies& operator=(const ArchiveCopies&) = delete;

  // Appends the bytes of the spool file to folder's temporary day file for
  // the local date of `when`. False (logged) when either file could not be
  // opened or the copy failed; the temporary file then holds no part of
  // the message.
  bool Append(const std::string& folder, const std::string& spoolPath, time_t when);

  // Appends the collection's copies to their day files (each temporary
  // file once, whichever bands share its folder) and flushes each day file
  // and its folder to disk; a temporary file whose copies are secured is
  // let go (deleted when this collection made it, else cut back to the
  // older bytes). True when every copy is on disk (or there were none). A
  // day file that cannot be appended to or flushed is logged "Unable to
  // merge archive!" and left as it was; its temporary file stays held, for
  // Merge to discard.
  bool Secure();

  // commit: Secure. Then, in every case, the copies not secured are
  // discarded: a temporary file this collection made is deleted, one that
  // held older bytes is cut back to them.
  void Merge(bool commit);

  // The temporary files holding copies of this collection.
  std::vector<std::string> TempFiles() const;
  // The spool paths of the messages whose copies Secure put on disk.
  const std::vector<std::string>& SecuredSpools() const { return m_secured; }

 private:
  struct Temp {
    std::string path;  // folder (resolved) + "JQyymmdd.tmp"
    off_t start = 0;   // bytes before this offset are not ours
    std::vector<std::string> spools;  // the spool paths of the copies in it
  };
  // A temporary file kept open (and so locked: the lock goes with its
  // descriptor) from one copy to the next into the same folder on the same
  // day, so a copy walks no path and opens and locks nothing but its spool
  // file. Closed before the copies are secured, merged or let go.
  struct KeptTemp {
    std::string folder;  // as the caller spelt it
    std::string path;    // the Temp's path
    tw::UniqueFd fd;
  };
  bool CommitOne(const Temp& temp);
  void DiscardOne(const Temp& temp);
  void ReleaseAll();
  // The open temporary file for path (opened and locked when none is
  // kept), or -1 (logged).
  int OpenTemp(const std::string& folder, const std::string& path);

  std::vector<Temp> m_temps;
  std::vector<KeptTemp> m_kept;  // one a folder at most
  std::vector<std::string> m_secured;
};

// At program start and at the start of every session: the temporary day
// files ("JQyymmdd.tmp", as DayFileName names them) in the bands' folders
// that no live collection of this process holds are a dead session's,
// whose QUIT never went to the server: each is removed (logged "Dropped
// ... bytes of archive copies left in ..."), never merged, since the next
// collection archives those messages again. A file that another process
// holds locked stays. A day file's rewrite that a killed archive viewer
// left ("JQyymmdd.txt_temp") is removed too.
void DropArchiveLeftovers();
// The same for one folder.
void DropArchiveFolderLeftovers(const std::string& folder);

// At the start of every session: once a day (per "LastReportDay") deletes
// the day files older than "TidyDays" in every band's folder when "Tidy"
// is on, and records the day.
void TidyArchives(time_t now = time(nullptr));
// The tidy of one band's folder (band index 0 to 4).
void TidyArchiveBand(int bandIndex, time_t now = time(nullptr));
