// Socket over BSD sockets: waits are done with poll (any descriptor
// number), sends never raise SIGPIPE, names are resolved with getaddrinfo,
// and errors are reported as Windows Sockets codes.
#include "socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

#include "eventlog.h"
#include "platform/process.h"
#include "platform/textfmt.h"
#include "platform/wsaerrors.h"
#include "workerthread.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline (at least 0).
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

[[noreturn]] void ThrowCode(int code) { throw code; }

}  // namespace

Socket::Socket(int type, int protocol, int readTimeout, int writeTimeout)
    : m_buffer(new char[kBufferSize]),
      m_readTimeout(readTimeout),
      m_writeTimeout(writeTimeout),
      m_type(type),
      m_protocol(protocol) {
  m_pos = m_end = buf();
  int h = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
  if (h < 0) {
    m_lastError = tw::WsaErrorFromErrno(errno);
    throw static_cast<unsigned long>(m_lastError);
  }
  adopt(h, false);
}

Socket::Socket(const Socket& other, int readTimeout, int writeTimeout)
    : m_buffer(new char[kBufferSize]),
      m_handle(other.m_handle),
      m_readTimeout(readTimeout),
      m_writeTimeout(writeTimeout),
      m_connected(other.m_connected),
      m_type(other.m_type),
      m_protocol(other.m_protocol) {
  m_pos = m_end = buf();
}

Socket::Socket(int handle, bool connected, int readTimeout, int writeTimeout)
    : m_buffer(new char[kBufferSize]), m_readTimeout(readTimeout), m_writeTimeout(writeTimeout) {
  m_pos = m_end = buf();
  adopt(handle, connected);
}

Socket::~Socket() {
  try {
    if (m_owner) disconnect();
    closeHandle();
  } catch (...) {
  }
}

Socket& Socket::operator=(const Socket& other) {
  if (this == &other) return *this;
  if (m_owner) disconnect();
  closeHandle();
  m_pos = m_end = buf();
  m_handle = other.m_handle;
  m_connected = other.m_connected;
  m_type = other.m_type;
  m_protocol = other.m_protocol;
  m_owner = false;
  return *this;
}

Socket::Socket(Socket&& other) noexcept : m_buffer(new char[kBufferSize]) {
  m_pos = m_end = buf();
  takeFrom(other);
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this == &other) return *this;
  try {
    if (m_owner) disconnect();
  } catch (...) {
  }
  closeHandle();
  takeFrom(other);
  return *this;
}

void Socket::takeFrom(Socket& other) {
  m_buffer.swap(other.m_buffer);
  std::swap(m_pos, other.m_pos);
  std::swap(m_end, other.m_end);
  m_recv = std::move(other.m_recv);
  m_handle = other.m_handle;
  m_readTimeout = other.m_readTimeout;
  m_writeTimeout = other.m_writeTimeout;
  m_bytesIn = other.m_bytesIn;
  m_bytesOut = other.m_bytesOut;
  m_connected = other.m_connected;
  m_owner = other.m_owner;
  m_type = other.m_type;
  m_protocol = other.m_protocol;
  m_lastError = other.m_lastError;
  m_worker = other.m_worker;
  m_workerTid = other.m_workerTid;
  m_checkedTid = other.m_checkedTid;
  // other keeps an empty buffer and no handle.
  other.m_pos = other.m_end = other.buf();
  other.m_handle = -1;
  other.m_connected = false;
  other.m_owner = false;
  other.m_worker = nullptr;
  other.m_workerTid = other.m_checkedTid = 0;
  other.m_bytesIn = other.m_bytesOut = 0;
}

// ---------------------------------------------------------------- handles

void Socket::adopt(int handle, bool connected) {
  m_handle = handle;
  m_connected = handle >= 0 && connected;
  m_owner = handle >= 0;
  m_checkedTid = 0;
  attachWorker();
}

void Socket::attachWorker() {
  if (!m_owner || m_handle < 0) return;
  unsigned long tid = tw::CurrentThreadId();
  if (tid == m_checkedTid) return;
  m_checkedTid = tid;
  CWorkerThread* w = CWorkerThread::FindThread();
  if (!w || w == m_worker) return;
  // A handle made on one worker (a listener making a session's socket)
  // and used on another is registered with the one using it. The earlier
  // worker may have ended, so its entry is left alone: at worst a stop
  // shuts down a descriptor number that is closed or reused.
  w->RegisterSocket(m_handle);
  m_worker = w;
  m_workerTid = tid;
}

void Socket::closeHandle() {
  if (m_handle >= 0 && m_owner) {
    // Only the worker's own thread can be sure the worker still exists.
    if (m_worker && tw::CurrentThreadId() == m_workerTid) m_worker->UnregisterSocket(m_handle);
    ::close(m_handle);
  }
  m_handle = -1;
  m_owner = false;
  m_connected = false;
  m_worker = nullptr;
  m_workerTid = 0;
  m_checkedTid = 0;
}

int Socket::freshHandle() {
  int h = ::socket(AF_INET, m_type | SOCK_CLOEXEC, m_protocol);
  if (h < 0) return fail(errno);
  adopt(h, false);
  return 0;
}

int Socket::fail(int err) {
  m_lastError = tw::WsaErrorFromErrno(err);
  errno = err;
  return -1;
}

void Socket::countIn(long n) {
  m_bytesIn = static_cast<int>(static_cast<unsigned>(m_bytesIn) + static_cast<unsigned>(n));
}

void Socket::countOut(long n) {
  m_bytesOut = static_cast<int>(static_cast<unsigned>(m_bytesOut) + static_cast<unsigned>(n));
}

// ---------------------------------------------------------------- waits

void Socket::waitFor(short events, int timeoutMs) {
  if (m_handle < 0) ThrowCode(m_lastError = tw::kWsaNotSocket);
  attachWorker();
  if (timeoutMs == 0) return;
  // The event log lines this thread has gathered (CEventLogBatch) do not
  // wait for a slow peer.
  CEventLog::FlushBatch();
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pollfd p{m_handle, events, 0};
    int rc = ::poll(&p, 1, MsLeft(deadline));
    if (rc > 0) {
      if (p.revents & POLLNVAL) ThrowCode(m_lastError = tw::kWsaNotSocket);
      return;  // ready, or an error / hang-up that the next call reports
    }
    if (rc == 0) ThrowCode(m_lastError = tw::kWsaTimedOut);
    if (errno != EINTR) ThrowCode(m_lastError = tw::WsaErrorFromErrno(errno));
  }
}

void Socket::readtimeout() { waitFor(POLLIN, m_readTimeout); }
void Socket::writetimeout() { waitFor(POLLOUT, m_writeTimeout); }

void Socket::SetTimeout(int readMs, int writeMs) {
  m_readTimeout = readMs;
  m_writeTimeout = writeMs;
}

// ---------------------------------------------------------------- reading

void Socket::refill() {
  // With a time-out, bytes that are waiting already are taken without a
  // wait first: a stream of answers costs one receive per buffer, not a
  // wait and a receive. When none are waiting (or the receive failed) the
  // wait comes, and the receive after it answers as it always did.
  bool waitFirst = !m_readTimeout || m_handle < 0;
  for (;;) {
    if (waitFirst) readtimeout();
    else attachWorker();
    // With a time-out the receive itself never blocks: the wait did the
    // waiting, should the data have gone meanwhile.
    ssize_t n = ::recv(m_handle, buf(), kBufferSize, m_readTimeout ? MSG_DONTWAIT : 0);
    if (n > 0) {
      countIn(n);
      m_pos = buf();
      m_end = buf() + n;
      return;
    }
    if (n == 0) ThrowCode(m_lastError = tw::kWsaNotConnected);
    const bool waited = waitFirst;
    waitFirst = true;
    if (!waited || errno == EINTR) continue;
    if (errno == EAGAIN && m_readTimeout) continue;
    ThrowCode(m_lastError = tw::WsaErrorFromErrno(errno));
  }
}

char Socket::get() {
  if (empty()) refill();
  return *m_pos++;
}

bool Socket::takeBuffered(std::string& out, size_t max, char delimiter) {
  size_t n = std::min(static_cast<size_t>(m_end - m_pos), max);
  const char* found = static_cast<const char*>(std::memchr(m_pos, delimiter, n));
  if (found) n = static_cast<size_t>(found - m_pos) + 1;
  out.append(m_pos, n);
  m_pos += n;
  return found != nullptr;
}

int Socket::getline(char* buffer, unsigned size, bool& found, const char* terminator) {
  found = false;
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  size_t termLen = terminator ? std::strlen(terminator) : 0;
  unsigned count = 0;
  size_t matched = 0;
  while (count < size - 1) {
    char c = get();
    buffer[count++] = c;
    if (termLen == 0) continue;
    if (c == terminator[matched]) {
      if (++matched == termLen) {
        found = true;
        count -= static_cast<unsigned>(termLen);
        break;
      }
    } else {
      // A byte that breaks a partial match may begin a new one.
      matched = (c == terminator[0]) ? 1 : 0;
    }
  }
  buffer[count] = '\0';
  return static_cast<int>(count);
}

char* Socket::recvBuffer() {
  if (!m_recv) m_recv.reset(new char[kBufferSize]);
  return m_recv.get();
}

int Socket::recv() {
  char* block = recvBuffer();
  for (;;) {
    readtimeout();
    ssize_t n = ::recv(m_handle, block, kBufferSize, m_readTimeout ? MSG_DONTWAIT : 0);
    if (n >= 0) {
      countIn(n);
      return static_cast<int>(n);
    }
    if (errno == EINTR || (errno == EAGAIN && m_readTimeout)) continue;
    return fail(errno);
  }
}

// ---------------------------------------------------------------- writing

int Socket::send(const char* data, unsigned length) {
  if (!data) length = 0;
  unsigned sent = 0;
  // With a time-out, the bytes are offered without a wait first: a
  // socket with room takes them at once, one call and not a wait and a
  // send. Only when it has none (EAGAIN) does the wait come, with its
  // time-out, as for refill.
  bool waitFirst = !m_writeTimeout || m_handle < 0;
  while (sent < length) {
    if (waitFirst) writetimeout();
    else attachWorker();
    int flags = MSG_NOSIGNAL | (m_writeTimeout ? MSG_DONTWAIT : 0);
    ssize_t n = ::send(m_handle, data + sent, length - sent, flags);
    if (n >= 0) {
      countOut(n);
      sent += static_cast<unsigned>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN && m_writeTimeout) {
      waitFirst = true;
      continue;
    }
    ThrowCode(m_lastError = tw::WsaErrorFromErrno(errno));
  }
  return static_cast<int>(length);
}

int Socket::send(const char* text) { return text ? send(text, static_cast<unsigned>(std::strlen(text))) : 0; }

int Socket::write(const char* data, int length) {
  return send(data, length > 0 ? static_cast<unsigned>(length) : 0u);
}

Socket& Socket::operator<<(const char* text) {
  send(text);
  return *this;
}

Socket& Socket::operator<<(char c) {
  send(&c, 1);
  return *this;
}

Socket& Socket::operator<<(int n) {
  char text[16];
  tw::FormatC(text, sizeof text, "%d", n);
  send(text);
  return *this;
}

Socket& Socket::operator<<(unsigned int n) {
  char text[16];
  tw::FormatC(text, sizeof text, "%u", n);
  send(text);
  return *this;
}
