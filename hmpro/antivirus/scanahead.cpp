// ScanAhead: the prescan thread of a session and its queue of spool files.
#include "scanahead.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "eventlog.h"
#include "eventlogcapture.h"
#include "platform/fsops.h"
#include "spoolfiles.h"
#include "virusscanner.h"

ScanAhead::ScanAhead() = default;

ScanAhead::~ScanAhead() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiting.clear();
    m_taking = Taking::Stopping;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void ScanAhead::Add(const std::string& spoolPath) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_taking != Taking::Files || m_waiting.size() >= kScanAheadWaiting) return;
    if (!m_thread.joinable()) {
      try {
        m_thread = std::thread([this] { Loop(); });
      } catch (...) {
        m_taking = Taking::NoThread;
        return;
      }
    }
    m_waiting.push_back(spoolPath);
  }
  m_changed.notify_all();
}

void ScanAhead::Drop(const std::string& spoolPath) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), spoolPath), m_waiting.end());
  m_changed.wait(lock, [&] { return m_underWay != spoolPath; });
}

void ScanAhead::Abandon(const std::string& spoolPath) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), spoolPath), m_waiting.end());
    if (m_underWay == spoolPath) m_underWayAbandoned = true;
  }
  m_known->Forget(spoolPath);
}

unsigned ScanAhead::Prescanned() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_prescanned;
}

std::string ScanAhead::UnderWay() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_underWay;
}

bool ScanAhead::TakesFiles() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_taking == Taking::Files;
}

void ScanAhead::PrescanFile(VirusScanner& scanner, const std::string& spoolPath) {
  // Not locked: a lock held here could only make the check's own scan,
  // or the replacement of the file, wait. A file replaced meanwhile is
  // read whole as it was or as it is.
  tw::UniqueFd fd(::open(spoolPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<uint64_t>(st.st_size) > kPrescanLimit)
    return;
  std::string bytes;
  // Room for the size just seen lets a small file be read without
  // another fstat.
  bytes.reserve(static_cast<size_t>(st.st_size) + 1);
  if (!tw::ReadFdContents(fd.get(), bytes) || bytes.size() > kPrescanLimit) return;
  fd.reset();
  scanner.Prescan(MakeMessageDescriptor(spoolPath.c_str()), bytes);
}

void ScanAhead::Loop() {
  // Whatever the prescans would log is the message scan's to say.
  EventLogLines dropped;
  CEventLogCapture capture(dropped);
  std::unique_ptr<VirusScanner> scanner;
  try {
    scanner = std::make_unique<VirusScanner>();
    scanner->SetKnownClean(m_known);
  } catch (...) {
    DebugX("scanahead", __LINE__);
  }
  const bool prescans = scanner && scanner->Prescans();
  if (!prescans) {
    // The scan off (or another engine): nothing to read for. The files
    // waiting are dropped and no more are taken, so the session does not
    // wake this thread for each message.
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_taking == Taking::Files) m_taking = Taking::NothingToPrescan;
    m_waiting.clear();
    m_changed.wait(lock, [this] { return m_taking == Taking::Stopping; });
  }
  while (prescans) {
    std::string path;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait(lock, [this] { return m_taking == Taking::Stopping || !m_waiting.empty(); });
      if (m_taking == Taking::Stopping) break;
      path = std::move(m_waiting.front());
      m_waiting.pop_front();
      m_underWay = path;
    }
    try {
      PrescanFile(*scanner, path);
    } catch (...) {
      DebugX("scanahead", __LINE__);
    }
    dropped.clear();
    bool abandoned = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_prescanned;
      m_underWay.clear();
      abandoned = m_underWayAbandoned;
      m_underWayAbandoned = false;
    }
    // What it found after its check ended has no check left to use it.
    if (abandoned) m_known->Forget(path);
    m_changed.notify_all();
  }
  try {
    if (scanner) scanner->TerminateSavi();
  } catch (...) {
    DebugX("scanahead", __LINE__);
  }
}
