// ViewerSocket: connecting, line reads through the 4096-byte buffer, the
// send loop, ioctl requests and the bounded drain at disconnect.
#include "viewersocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/wsaerrors.h"

namespace {

using Clock = std::chrono::steady_clock;

// Zero or negative milliseconds give a zero timeval, which these socket options take as no limit;
// for example, 2500 ms gives 2 s and 500000 µs.
timeval TimevalOf(int ms) {
  timeval tv{};
  if (ms > 0) {
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
  }
  return tv;
}

int MsOf(int fd, int option) {
  timeval tv{};
  socklen_t len = sizeof tv;
  if (getsockopt(fd, SOL_SOCKET, option, &tv, &len) < 0) return -1;
  // Microseconds are truncated to whole milliseconds; -1 means getsockopt failed.
  return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

// A time-out of a socket option arrives as EAGAIN; the rest of the system
// calls it 10060.
int CodeOf(int err) {
  if (err == EAGAIN || err == EWOULDBLOCK) return tw::kWsaTimedOut;
  return tw::WsaErrorFromErrno(err);
}

}  // namespace

ViewerSocket::ViewerSocket(int type, int protocol, int receiveTimeoutMs, int sendTimeoutMs)
    : m_buffer(new char[kBufferSize]) {
  m_pos = m_end = m_buffer.get();
  m_fd.reset(::socket(AF_INET, type | SOCK_CLOEXEC, protocol));
  if (!m_fd.valid()) Throw(errno);
  SetTimeouts(receiveTimeoutMs, sendTimeoutMs);
}

ViewerSocket::ViewerSocket(tw::UniqueFd handle, int receiveTimeoutMs, int sendTimeoutMs)
    : m_buffer(new char[kBufferSize]), m_fd(std::move(handle)) {
  m_pos = m_end = m_buffer.get();
  // An invalid handle is reported as EBADF's code; a valid one is taken as already connected.
  if (!m_fd.valid()) Throw(EBADF);
  SetTimeouts(receiveTimeoutMs, sendTimeoutMs);
  m_connected = true;
}

// The drain runs before UniqueFd closes the handle, so destruction can wait up to kDrainMs.
ViewerSocket::~ViewerSocket() { disconnect(); }

void ViewerSocket::SetTimeouts(int receiveMs, int sendMs) {
  timeval send = TimevalOf(sendMs), receive = TimevalOf(receiveMs);
  if (setsockopt(m_fd.get(), SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send) < 0) Throw(errno);
  if (setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive) < 0) Throw(errno);
}

void ViewerSocket::Throw(int err) {
  // The code stays in lastError() after the throw.
  m_lastError = CodeOf(err);
  throw m_lastError;
}

int ViewerSocket::receiveTimeoutMs() const { return MsOf(m_fd.get(), SO_RCVTIMEO); }
int ViewerSocket::sendTimeoutMs() const { return MsOf(m_fd.get(), SO_SNDTIMEO); }

int ViewerSocket::connect(const char* host, int port, const char* /*unused*/) {
  // Bad arguments set kWsaInvalid and return -1 instead of throwing, matching connect's
  // result-based reporting.
  if (!host || port < 0 || port > 65535) {
    m_lastError = tw::kWsaInvalid;
    return -1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host, &to.sin_addr) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &found);
    if (rc != 0 || !found) {
      // A zero result with no address list is reported as host not found.
      m_lastError = rc ? tw::WsaErrorFromGai(rc, errno) : tw::kWsaHostNotFound;
      if (found) freeaddrinfo(found);
      return -1;
    }
    to.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
  }
  // The send time-out (SO_SNDTIMEO) bounds a blocking connect.
  if (::connect(m_fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
    int err = errno;
    // A blocking connect cut off by the send time-out fails with EINPROGRESS, so that case is
    // reported as a time-out.
    m_lastError = err == EINPROGRESS ? tw::kWsaTimedOut : CodeOf(err);
    return -1;
  }
  m_connected = true;
  m_lastError = 0;
  return 0;
}

int ViewerSocket::send(const char* data, unsigned length) {
  unsigned done = 0;
  while (done < length) {
    // MSG_NOSIGNAL turns a closed peer into an error that is thrown, instead of a SIGPIPE; the
    // loop continues until every byte has gone out after partial sends.
    ssize_t n = ::send(m_fd.get(), data + done, length - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      Throw(errno);
    }
    done += static_cast<unsigned>(n);
    // The counter is 32 bits and wraps.
    m_bytesOut += static_cast<uint32_t>(n);
  }
  return static_cast<int>(length);
}

ViewerSocket& ViewerSocket::operator<<(const char* text) {
  // The text must end with a NUL; a throw from send passes through.
  send(text, static_cast<unsigned>(std::strlen(text)));
  return *this;
}

ViewerSocket& ViewerSocket::operator<<(const std::string& text) {
  send(text.data(), static_cast<unsigned>(text.size()));
  return *this;
}

void ViewerSocket::Refill() {
  for (;;) {
    // A receive overwrites the whole buffer, so it is only called once every buffered byte has
    // been consumed.
    ssize_t n = ::recv(m_fd.get(), m_buffer.get(), kBufferSize, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      Throw(errno);
    }
    if (n == 0) {
      m_lastError = tw::kWsaNotConnected;
      // A closed peer is thrown as long rather than int, so callers can tell it apart from failed
      // calls.
      throw static_cast<long>(tw::kWsaNotConnected);
    }
    m_bytesIn += static_cast<uint32_t>(n);
    m_pos = m_buffer.get();
    m_end = m_pos + n;
    return;
  }
}

char ViewerSocket::get() {
  if (m_pos == m_end) Refill();
  return *m_pos++;
}

int ViewerSocket::getline(char* buffer, unsigned size, bool& found, const char* terminator) {
  found = false;
  if (size == 0) return 0;
  const size_t termLen = terminator ? std::strlen(terminator) : 0;
  unsigned n = 0;
  // One byte is kept for the NUL; with size 8 and input "AB\r\n", n reaches 4, the terminator
  // matches, and the buffer holds "AB".
  while (n + 1 < size) {
    buffer[n++] = get();
    // The terminator is matched against the tail of what is stored, so it is found even when it
    // spans two refills; a null or empty terminator just reads size - 1 bytes.
    if (termLen && n >= termLen && std::memcmp(buffer + n - termLen, terminator, termLen) == 0) {
      n -= static_cast<unsigned>(termLen);
      found = true;
      break;
    }
  }
  buffer[n] = '\0';
  return static_cast<int>(n);
}

int ViewerSocket::ioctl(int which, unsigned long* argument) {
  int rc;
  switch (which) {
    case NonBlocking: {
      // A null argument means off.
      int on = argument && *argument ? 1 : 0;
      rc = ::ioctl(m_fd.get(), FIONBIO, &on);
      break;
    }
    case BytesWaiting: {
      int count = 0;
      // This counts bytes the system holds, not those already in the 4096-byte buffer (see
      // buffered()).
      rc = ::ioctl(m_fd.get(), FIONREAD, &count);
      if (rc == 0 && argument) *argument = static_cast<unsigned long>(count);
      break;
    }
    case AtMark: {
      int mark = 0;
      rc = ::ioctl(m_fd.get(), SIOCATMARK, &mark);
      if (rc == 0 && argument) *argument = static_cast<unsigned long>(mark);
      break;
    }
    default: rc = ::ioctl(m_fd.get(), static_cast<unsigned long>(which), argument); break;
  }
  if (rc < 0) m_lastError = CodeOf(errno);
  return rc < 0 ? -1 : 0;
}

int ViewerSocket::disconnect() {
  if (!m_connected || !m_fd.valid()) return 0;
  // m_connected is cleared first, so a second call (or the destructor after one) does nothing.
  m_connected = false;
  if (::shutdown(m_fd.get(), SHUT_WR) < 0) return -1;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kDrainMs);
  char block[128];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return -1;
    timeval tv = TimevalOf(static_cast<int>(left));
    // The receive time-out is reset to the time left on each pass, so the drain as a whole is
    // bounded by kDrainMs; this replaces the time-out set at construction.
    setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Drained bytes are counted, then dropped.
    ssize_t n = ::recv(m_fd.get(), block, sizeof block, 0);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    m_bytesIn += static_cast<uint32_t>(n);
  }
}

void ViewerSocket::Abort() {
  // Only shut down, not closed: the handle stays valid for its owner and for disconnect.
  if (m_fd.valid()) ::shutdown(m_fd.get(), SHUT_RDWR);
}

uint32_t ViewerSocket::peerAddress() const {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  // A failed lookup or a peer that is not IPv4 gives 0.
  if (getpeername(m_fd.get(), reinterpret_cast<sockaddr*>(&peer), &len) < 0 || peer.sin_family != AF_INET)
    return 0;
  return peer.sin_addr.s_addr;
}
