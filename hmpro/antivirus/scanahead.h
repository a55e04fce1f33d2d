// ScanAhead: a thread of a session that prescans the messages it will
// check next (VirusScanner::Prescan). The contents the engine found clean
// go into its KnownClean, where the check's own scan of the message finds
// them (the engine also remembers them, for a scan without that list). It
// has no effect but time: what it finds, and every line it would log, is
// left to the message scan.
// Which thread runs what, and under which lock: docs/design/threads.md.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "knownclean.h"

class VirusScanner;

// Messages waiting for their prescan at most; later ones are not taken
// (their checks scan them). More than a session announces ahead of the
// check under way (the answers it reads ahead and the checks queued), so
// that none of those is left to the check worker, the busier thread; the
// contents held for the checks stay within kKnownCleanLimit.
inline constexpr size_t kScanAheadWaiting = 88;

class ScanAhead {
 public:
  ScanAhead();
  // Drops the messages waiting and waits for the prescan under way.
  ~ScanAhead();
  ScanAhead(const ScanAhead&) = delete;
  ScanAhead& operator=(const ScanAhead&) = delete;

  // The spool file at spoolPath is to be checked soon: prescanned in
  // turn, unless kScanAheadWaiting wait already. The thread (with its
  // scanner) is made at the first. Once the thread has found that its
  // scanner does not prescan (the scan off), none is taken: the session
  // neither queues them nor wakes the thread for them.
  void Add(const std::string& spoolPath);
  // The check of spoolPath scans it now: a prescan not begun is dropped
  // (the two would only look at the same bytes twice); one under way is
  // waited for, so the scan finds what it found.
  void Drop(const std::string& spoolPath);
  // The check of spoolPath has ended: a prescan not begun is dropped, and
  // what the prescans found of it is forgotten - now, and by the thread
  // when a prescan of it under way ends. Nothing waits for that one: on a
  // busy machine the thread may be far behind the check.
  void Abandon(const std::string& spoolPath);
  // The contents found clean; the check's scanner looks there
  // (VirusScanner::SetKnownClean), and forgets a message's once its
  // check has ended.
  const std::shared_ptr<KnownClean>& Known() const { return m_known; }
  // Prescans ended (for tests).
  unsigned Prescanned();
  // Whether Add still takes files (for tests).
  bool TakesFiles();
  // The spool file under prescan, else empty (for tests).
  std::string UnderWay();

 private:
  void Loop();
  // One message: its spool file read whole (never locked, never through
  // a link) and prescanned.
  void PrescanFile(VirusScanner& scanner, const std::string& spoolPath);

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::string> m_waiting;
  std::string m_underWay;  // the spool file under prescan, else empty
  bool m_underWayAbandoned = false;  // its check has ended: forgotten when it ends
  const std::shared_ptr<KnownClean> m_known = std::make_shared<KnownClean>();
  enum class Taking {
    Files,             // the thread is to be made, or prescans
    Stopping,          // the destructor runs
    NoThread,          // the thread could not be made: the checks scan as they always did
    NothingToPrescan,  // the thread's scanner does not prescan
  };
  Taking m_taking = Taking::Files;
  unsigned m_prescanned = 0;
  std::thread m_thread;
};
