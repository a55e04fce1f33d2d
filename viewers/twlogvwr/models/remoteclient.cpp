// RemoteLogClient: the client thread (connect, login, list, requests with
// their call-back, first burst and live tail) and the window's calls.
#include "remoteclient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/fsops.h"
#include "platform/wsaerrors.h"
#include "viewersocket.h"

namespace {

// The service's data comes in blocks of at most this many bytes.
constexpr size_t kReceiveBlock = 256;
// The accept wait looks at the stop flag this often.
constexpr int kAcceptSliceMs = 50;
// The free disk space is looked at again after this many bytes written.
constexpr uint64_t kDiskLookBytes = 1 << 20;

// Why a step of the thread ends it.
struct StepFailed {};

std::string ConnectFailed(const std::string& host, int port, int code) {
  char text[512];
  std::snprintf(text, sizeof text, kConnectFailedText, host.c_str(), port, tw::WsaErrorText(code).c_str());
  return text;
}

// One command line of at most kMaxRemoteLine characters; a longer one, or
// a closed or silent connection, fails the step.
std::string ReadLine(ViewerSocket& s) {
  char buf[kMaxRemoteLine + 3];
  bool found = false;
  int n = s.getline(buf, sizeof buf, found, "\r\n");
  if (!found) throw StepFailed{};
  return std::string(buf, static_cast<size_t>(n));
}

void SendLine(ViewerSocket& s, const std::string& line) { s << line + "\r\n"; }

}  // namespace

// The resources of one thread, released in the order the thread ends them
// whichever way it ends.
class RemoteLogClient::Session {
 public:
  Session(RemoteLogClient& client, unsigned generation) : c(client), gen(generation) {}
  ~Session() {
    CloseData();
    listener.reset();
    {
      std::lock_guard<std::mutex> lock(c.m_mutex);
      c.m_command = nullptr;
      c.m_transfer.done = true;
      c.m_state = RemoteState::Ended;
      c.m_stop = true;
    }
    command.reset();  // drains what the service still sends, bounded
  }

  bool stopped() const {
    std::lock_guard<std::mutex> lock(c.m_mutex);
    return c.m_stop;
  }
  // The notice comes after the transfer is marked done, so a progress
  // dialog never outlives the error it would hide.
  void Fail(const std::string& text) {
    {
      std::lock_guard<std::mutex> lock(c.m_mutex);
      c.m_transfer.done = true;
    }
    c.Notify(RemoteNotice::Error, gen, text);
  }

  void CloseData() {
    file.reset();
    if (data.valid()) {
      std::lock_guard<std::mutex> lock(c.m_mutex);
      c.m_dataFd = -1;
    }
    data.reset();
  }

  // Appends bytes to the day file and counts them. False when they cannot
  // be written, or would pass what the service announced by more than the
  // tail limit, or leave less than the floor free on the disk (overLimit
  // then says which; what fits is written).
  bool Append(const char* bytes, size_t n) {
    const uint64_t most = expected + c.m_limits.tailBytes;
    bool over = false;
    if (written + n > most) {
      n = static_cast<size_t>(most - written);
      over = true;
      char text[512];
      std::snprintf(text, sizeof text, kTooMuchDataText, static_cast<unsigned long long>(c.m_limits.tailBytes),
                    static_cast<unsigned long long>(expected));
      overLimit = text;
    }
    if (sinceDiskLook + n >= kDiskLookBytes || written == 0) {
      struct statvfs fs;
      if (::statvfs(c.m_folder.c_str(), &fs) == 0 &&
          static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < c.m_limits.freeDiskFloor + kDiskLookBytes + n) {
        char text[1024];
        std::snprintf(text, sizeof text, kDiskFloorText,
                      static_cast<unsigned long long>(c.m_limits.freeDiskFloor >> 20), c.m_folder.c_str());
        overLimit = text;
        return false;
      }
      sinceDiskLook = 0;
    }
    if (n > 0 && !tw::WriteAll(file.get(), bytes, n)) return false;
    written += n;
    sinceDiskLook += n;
    std::lock_guard<std::mutex> lock(c.m_mutex);
    c.m_transfer.received = static_cast<uint32_t>(std::min<uint64_t>(written, UINT32_MAX));
    return !over;
  }

  // Listens for the call-back on the command connection's own address (a
  // port the system picks); false when it cannot.
  bool Listen(int& port) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(command->handle(), reinterpret_cast<sockaddr*>(&local), &len) < 0 || local.sin_family != AF_INET)
      return false;
    local.sin_port = 0;
    listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    len = sizeof local;
    if (!listener.valid() || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) < 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&local), &len) < 0 || ::listen(listener.get(), 1) < 0) {
      listener.reset();
      return false;
    }
    port = ntohs(local.sin_port);
    return true;
  }

  // Waits for the service to call back from the command connection's
  // peer; a connection from any other address is closed unread. False on
  // time-out or stop.
  bool AcceptData() {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(c.m_times.acceptMs);
    for (;;) {
      if (stopped()) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{listener.get(), POLLIN, 0};
      int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kAcceptSliceMs)));
      if (rc < 0 && errno != EINTR) return false;
      if (rc <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      tw::UniqueFd fd(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC));
      if (!fd.valid()) continue;
      if (from.sin_family != AF_INET || from.sin_addr.s_addr != peer) continue;  // closed by fd
      data = std::move(fd);
      std::lock_guard<std::mutex> lock(c.m_mutex);
      c.m_dataFd = data.get();
      return true;
    }
  }

  // The first burst: what arrives until about 500 ms of silence. False
  // when the service ended the data connection (the thread then ends).
  bool Burst() {
    char block[kReceiveBlock];
    int silent = 0;
    for (;;) {
      if (stopped()) return true;
      int waiting = 0;
      if (::ioctl(data.get(), FIONREAD, &waiting) < 0) return true;
      if (waiting == 0) {
        // A closed connection reads as readable with nothing waiting.
        pollfd p{data.get(), POLLIN, 0};
        if (::poll(&p, 1, c.m_times.burstLookMs) > 0) {
          ssize_t n = ::recv(data.get(), block, sizeof block, MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
          if (n > 0 && !Append(block, static_cast<size_t>(n))) return false;
          if (n > 0) silent = 0;
          continue;
        }
        if (++silent >= c.m_times.burstSilentLooks) return true;
        continue;
      }
      silent = 0;
      ssize_t n = ::recv(data.get(), block, sizeof block, MSG_DONTWAIT);
      if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        return false;
      }
      if (!Append(block, static_cast<size_t>(n))) return false;
    }
  }

  // What the open data connection holds now. False on a receive error or
  // when the service closed it.
  bool DrainData() {
    char block[kReceiveBlock];
    for (;;) {
      ssize_t n = ::recv(data.get(), block, sizeof block, MSG_DONTWAIT);
      if (n > 0) {
        if (!Append(block, static_cast<size_t>(n))) return false;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }

  RemoteLogClient& c;
  const unsigned gen;
  std::unique_ptr<ViewerSocket> command;
  uint32_t peer = 0;
  tw::UniqueFd listener;  // only while a call-back is due
  // The request being written: the size announced, the bytes written,
  // those since the free space was last looked at; why it was stopped.
  uint64_t expected = 0;
  uint64_t written = 0;
  uint64_t sinceDiskLook = 0;
  std::string overLimit;
  tw::UniqueFd data;
  tw::UniqueFd file;
};

int ProgressRange(const TransferStatus& status) {
  return static_cast<int>(std::clamp<uint32_t>(status.expected, 1, INT32_MAX));
}

int ProgressPosition(const TransferStatus& status) {
  return static_cast<int>(std::min<uint32_t>(status.received, static_cast<uint32_t>(ProgressRange(status))));
}

RemoteLogClient::RemoteLogClient(RemoteLogSink& sink, std::string downloadFolder, RemoteClientTimes times,
                                 RemoteClientLimits limits)
    : m_sink(sink), m_folder(std::move(downloadFolder)), m_times(times), m_limits(limits) {}

RemoteLogClient::~RemoteLogClient() { Stop(); }

void RemoteLogClient::Start(RemoteConnection connection) {
  Stop();
  m_connection = std::move(connection);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_restarts.clear();
  }
  Restart();
}

void RemoteLogClient::Restart() {
  Stop();
  unsigned gen;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    gen = ++m_generation;
    m_stop = false;
    m_state = RemoteState::Connecting;
    m_days.clear();
    m_transfer = TransferStatus{m_requested, true, 0, 0};
  }
  m_thread = std::thread(&RemoteLogClient::Run, this, gen);
}

void RemoteLogClient::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
    if (m_command) m_command->Abort();
    if (m_dataFd >= 0) ::shutdown(m_dataFd, SHUT_RDWR);
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void RemoteLogClient::End() {
  Stop();
  m_connection.password.assign(m_connection.password.size(), '\0');
  m_connection.password.clear();
}

unsigned RemoteLogClient::generation() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_generation;
}

RemoteState RemoteLogClient::state() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_state;
}

bool RemoteLogClient::running() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_state != RemoteState::Idle && m_state != RemoteState::Ended;
}

std::vector<tw::LogDate> RemoteLogClient::days() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_days;
}

unsigned RemoteLogClient::Request(const tw::LogDate& date) {
  unsigned number;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state == RemoteState::Idle || m_state == RemoteState::Ended) return 0;
    number = ++m_requested;
    m_requestDate = date;
    m_transfer = TransferStatus{number, false, 0, 0};
  }
  m_wake.notify_all();
  return number;
}

TransferStatus RemoteLogClient::transfer() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_transfer;
}

std::string RemoteLogClient::DownloadPath(const tw::LogDate& date) const {
  return m_folder + "/" + tw::EventLogFileName(kRemoteLogPrefix, date);
}

void RemoteLogClient::Notify(RemoteNotice notice, unsigned generation, const std::string& text) {
  m_sink.OnRemoteNotice(notice, generation, text);
}

void RemoteLogClient::SetState(RemoteState state) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_state != RemoteState::Ended) m_state = state;
}

bool RemoteLogClient::TakeRestart() {
  std::lock_guard<std::mutex> lock(m_mutex);
  const Clock::time_point now = Clock::now();
  while (!m_restarts.empty() && now - m_restarts.front() > std::chrono::milliseconds(m_times.restartWindowMs))
    m_restarts.pop_front();
  if (static_cast<int>(m_restarts.size()) >= m_times.maxRestarts) return false;
  m_restarts.push_back(now);
  return true;
}

void RemoteLogClient::Run(unsigned gen) {
  Session s(*this, gen);
  const RemoteConnection& conn = m_connection;

  // Connect.
  try {
    s.command = std::make_unique<ViewerSocket>(SOCK_STREAM, 0, m_times.commandTimeoutMs, m_times.commandTimeoutMs);
  } catch (int code) {
    s.Fail(ConnectFailed(conn.host, conn.port, code));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stop) return;
    m_command = s.command.get();
  }
  if (s.command->connect(conn.host.c_str(), conn.port) != 0) {
    if (!s.stopped()) s.Fail(ConnectFailed(conn.host, conn.port, s.command->lastError()));
    return;
  }
  s.peer = s.command->peerAddress();

  // Log in, set the filter, ask for the list.
  SetState(RemoteState::LoggingIn);
  try {
    ChallengeStamp stamp = ParseChallengeStamp(ReadLine(*s.command));
    if (stamp.kind == StampKind::Malformed) throw StepFailed{};  // never a PASS instead
    const std::string& key = conn.passwordKey.empty() ? std::string(kDefaultPasswordKey) : conn.passwordKey;
    SendLine(*s.command, stamp.kind == StampKind::Found ? AuthCommand(stamp.stamp, conn.password)
                                                        : PassCommand(conn.password, key));
    if (!LoginAccepted(ReadLine(*s.command))) throw StepFailed{};
    SendLine(*s.command, FiltCommand(conn.mask));
    ReadLine(*s.command);
    SendLine(*s.command, "LIST");
  } catch (...) {
    if (!s.stopped()) s.Fail(kLoginFailedText);
    return;
  }

  // The list.
  SetState(RemoteState::Listing);
  std::vector<std::string> names;
  try {
    size_t bytes = 0;
    for (;;) {
      if (s.stopped()) return;
      std::string line = ReadLine(*s.command);
      if (IsListEnd(line)) break;
      bytes += line.size();
      if (names.size() >= m_limits.listNames || bytes > m_limits.listBytes) {
        char text[512];
        std::snprintf(text, sizeof text, kListTooLongText, m_limits.listNames, m_limits.listBytes);
        s.Fail(text);
        return;
      }
      names.push_back(std::move(line));
    }
  } catch (...) {
    if (!s.stopped()) s.Fail(kConnectionLostText);
    return;
  }
  unsigned served = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_days = RemoteLogDays(names);
    if (m_stop) return;
    m_state = RemoteState::Waiting;
    served = m_requested;  // requests made before the list are not served
  }
  Notify(RemoteNotice::ListReady, gen, {});

  int waitMs = m_times.idleWaitMs;
  for (;;) {
    unsigned wanted = 0;
    tw::LogDate date;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wake.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return m_stop || m_requested != served; });
      if (m_stop) return;
      if (m_requested != served) {
        wanted = served = m_requested;
        date = m_requestDate;
      }
    }
    if (wanted) {
      try {
        if (s.data.valid()) {
          s.CloseData();
          ReadLine(*s.command);
        }
      } catch (...) {
        if (!s.stopped()) s.Fail(kConnectionLostText);
        return;
      }
      s.file = tw::UniqueFd(::open(DownloadPath(date).c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!s.file.valid()) return;
      SetState(RemoteState::Transferring);
      s.expected = s.written = s.sinceDiskLook = 0;
      int listenPort = 0;
      if (!s.Listen(listenPort)) {
        if (!s.stopped()) s.Fail(kConnectionLostText);
        return;
      }
      uint32_t expected = 0;
      try {
        SendLine(*s.command, SendCommand(date, listenPort));
        expected = ParseSendSize(ReadLine(*s.command));
      } catch (...) {
        if (!s.stopped()) s.Fail(kConnectionLostText);
        return;
      }
      s.expected = expected;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_transfer.expected = expected;
      }
      waitMs = m_times.busyWaitMs;
      const bool accepted = s.AcceptData();
      s.listener.reset();  // listened for this call-back only
      if (!accepted) {
        if (!s.stopped()) s.Fail(kConnectionLostText);
        return;
      }
      bool open = s.Burst();
      if (!s.overLimit.empty()) {
        s.Fail(s.overLimit);
        return;
      }
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_transfer.request == wanted) m_transfer.done = true;
      }
      if (!open) return;  // the service ended the data connection
      SetState(RemoteState::Tailing);
    }

    // The live tail: unasked command lines, then the data connection.
    try {
      unsigned long waiting = 0;
      while (s.command->buffered() > 0 ||
             (s.command->ioctl(ViewerSocket::BytesWaiting, &waiting) == 0 && waiting > 0)) {
        std::string line = ReadLine(*s.command);
        if (IsDayNotice(line)) continue;
        if (s.stopped()) return;
        if (TakeRestart())
          Notify(RemoteNotice::Restart, gen, {});
        else
          s.Fail(kConnectionLostText);
        return;
      }
    } catch (...) {
      if (!s.stopped()) s.Fail(kConnectionLostText);
      return;
    }
    if (s.data.valid() && !s.DrainData()) {
      if (!s.stopped()) s.Fail(s.overLimit.empty() ? kConnectionLostText : s.overLimit.c_str());
      return;
    }
  }
}
