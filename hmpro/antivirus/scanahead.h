// ScanAhead: a thread of a session that prescans the messages it will
// check next (VirusScanner::Prescan), so that their own scans, on the
// check's thread, find the engine knows their attachments clean. It has
// no effect but time: what it finds, and every line it would log, is
// left to the message scan.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class VirusScanner;

// Messages waiting for their prescan at most; later ones are not taken.
inline constexpr size_t kScanAheadWaiting = 4;

class ScanAhead {
 public:
  ScanAhead();
  // Drops the messages waiting and waits for the prescan under way.
  ~ScanAhead();
  ScanAhead(const ScanAhead&) = delete;
  ScanAhead& operator=(const ScanAhead&) = delete;

  // The spool file at spoolPath is to be checked soon: prescanned in
  // turn, unless kScanAheadWaiting wait already. The thread (with its
  // scanner) is made at the first.
  void Add(const std::string& spoolPath);
  // The check of spoolPath begins: a prescan not begun is dropped (the
  // two would only look at the same bytes twice).
  void Drop(const std::string& spoolPath);
  // Prescans ended (for tests).
  unsigned Prescanned();

 private:
  void Loop();
  // One message: its spool file read whole (never locked, never through
  // a link) and prescanned.
  void PrescanFile(VirusScanner& scanner, const std::string& spoolPath);

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::string> m_waiting;
  bool m_stopping = false;
  bool m_threadFailed = false;
  unsigned m_prescanned = 0;
  std::thread m_thread;
};
