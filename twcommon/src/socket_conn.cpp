// Socket: connecting, listening, shutting down, options; SocketsAPI.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "eventlog.h"
#include "platform/textfmt.h"
#include "platform/wsaerrors.h"
#include "socket.h"

namespace {

using Clock = std::chrono::steady_clock;

struct AddrInfoFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

// connect() that gives up after timeoutMs (0: the system's own limit).
// 0, or -1 with errno set.
int ConnectWithin(int fd, const sockaddr* addr, socklen_t len, int timeoutMs) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
  int err = 0;
  if (::connect(fd, addr, len) < 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      err = errno;
    } else {
      Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
      for (;;) {
        int wait = -1;
        if (timeoutMs > 0) {
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
          wait = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd p{fd, POLLOUT, 0};
        int rc = ::poll(&p, 1, wait);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) {
          err = errno;
        } else if (rc == 0) {
          err = ETIMEDOUT;
        } else {
          int soerr = 0;
          socklen_t sl = sizeof soerr;
          if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl) < 0) soerr = errno;
          // A reset can only come after the connection was made (a refused
          // one says so): like a blocking connect, that is a success, and
          // the first read or write reports the reset.
          err = (soerr == ECONNRESET || soerr == EPIPE) ? 0 : soerr;
        }
        break;
      }
    }
  }
  fcntl(fd, F_SETFL, flags);
  errno = err;
  return err ? -1 : 0;
}

bool AllDigits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

}  // namespace

int Socket::connect(const char* host, int port, const char* /*unused*/) {
  // A connected socket stays on its peer: connecting it again is refused
  // (10056) and leaves the connection as it was.
  if (m_connected) return fail(EISCONN);
  if (!host || port < 0 || port > 65535) return fail(EINVAL);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = m_type;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &found);
  if (rc != 0 || !found) {
    m_lastError = rc ? tw::WsaErrorFromGai(rc, errno) : tw::kWsaHostNotFound;
    return -1;
  }
  std::unique_ptr<addrinfo, AddrInfoFree> guard(found);
  sockaddr_in to;
  std::memcpy(&to, found->ai_addr, sizeof to);
  to.sin_port = htons(static_cast<uint16_t>(port));

  if (m_handle < 0 && freshHandle() < 0) return -1;
  attachWorker();
  if (ConnectWithin(m_handle, reinterpret_cast<sockaddr*>(&to), sizeof to, m_writeTimeout) < 0) {
    int err = errno;
    // A socket whose connect failed cannot be connected again: an owned
    // one is replaced by a fresh socket, so the caller may retry.
    if (m_owner) {
      closeHandle();
      freshHandle();
    }
    return fail(err);
  }
  m_connected = true;
  m_pos = m_end = buf();
  m_lastError = 0;
  return 0;
}

int Socket::connect(const char* host, const char* service, const char* protocol) {
  if (m_connected) return fail(EISCONN);
  if (!service) return fail(EINVAL);
  if (AllDigits(service)) {
    long port = std::strtol(service, nullptr, 10);
    if (port > 65535 || std::strlen(service) > 5) return fail(EINVAL);
    return connect(host, static_cast<int>(port), nullptr);
  }
  servent entry;
  servent* result = nullptr;
  char scratch[1024];
  getservbyname_r(service, protocol ? protocol : "tcp", &entry, scratch, sizeof scratch, &result);
  if (!result) {
    m_lastError = tw::kWsaTypeNotFound;
    return -1;
  }
  return connect(host, static_cast<int>(ntohs(static_cast<uint16_t>(result->s_port))), nullptr);
}

int Socket::bind(int port) { return bind(nullptr, port); }

int Socket::bind(const char* address, int port) {
  if (m_handle < 0) return fail(EBADF);
  if (port < 0 || port > 65535) return fail(EINVAL);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_ANY);
  if (address && inet_pton(AF_INET, address, &at.sin_addr) != 1) return fail(EINVAL);
  // A restart must not fail while the old port lingers in TIME_WAIT.
  int one = 1;
  setsockopt(m_handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(m_handle, reinterpret_cast<sockaddr*>(&at), sizeof at) < 0) return fail(errno);
  return 0;
}

int Socket::listen() {
  if (::listen(m_handle, 5) < 0) return fail(errno);
  return 0;
}

int Socket::accept(sockaddr* address, int* length) {
  attachWorker();
  for (;;) {
    socklen_t len = length && *length > 0 ? static_cast<socklen_t>(*length) : 0;
    bool want = address && length;
    int h = ::accept4(m_handle, want ? address : nullptr, want ? &len : nullptr, SOCK_CLOEXEC);
    if (h >= 0) {
      if (want) *length = static_cast<int>(len);
      return h;
    }
    if (errno == EINTR) continue;
    m_lastError = tw::WsaErrorFromErrno(errno);
    throw static_cast<unsigned long>(m_lastError);
  }
}

int Socket::shutdown(int how) {
  if (::shutdown(m_handle, how) < 0) {
    m_lastError = tw::WsaErrorFromErrno(errno);
    throw static_cast<unsigned long>(m_lastError);
  }
  return 0;
}

int Socket::disconnect() {
  if (!m_connected || m_handle < 0) return 0;
  m_connected = false;
  if (::shutdown(m_handle, SHUT_WR) < 0) return fail(errno);
  // Read what the peer still sends until it closes its side, within
  // bounds: a peer that never closes must not hold the thread.
  int budget = m_readTimeout > 0 && m_readTimeout < kDrainMaxMs ? m_readTimeout : kDrainMaxMs;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(budget);
  long drained = 0;
  char block[128];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return -1;
    pollfd p{m_handle, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return -1;
    ssize_t n = ::recv(m_handle, block, sizeof block, MSG_DONTWAIT);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return -1;
    }
    countIn(n);
    drained += n;
    if (drained >= kDrainMaxBytes) return -1;
  }
}

int Socket::reset(int type, int protocol) {
  if (m_owner) disconnect();
  // close() releases the descriptor even when it reports an error, so
  // there is no old handle to keep; a shared one is only let go.
  closeHandle();
  m_pos = m_end = buf();
  m_type = type;
  m_protocol = protocol;
  return freshHandle();
}

void Socket::socket(int handle, bool connected) {
  closeHandle();
  m_pos = m_end = buf();
  adopt(handle, connected);
}

int Socket::getopt(int level, int option, void* value, socklen_t* length) {
  if (getsockopt(m_handle, level, option, value, length) < 0) return fail(errno);
  return 0;
}

int Socket::setopt(int level, int option, const void* value, socklen_t length) {
  if (setsockopt(m_handle, level, option, value, length) < 0) return fail(errno);
  return 0;
}

int Socket::ioctlsocket(int command, unsigned long* argument) {
  if (!argument) return fail(EFAULT);
  int value = static_cast<int>(*argument);
  int rc;
  switch (command) {
    case NonBlocking:
      rc = ioctl(m_handle, FIONBIO, &value);
      break;
    case BytesReadable:
      rc = ioctl(m_handle, FIONREAD, &value);
      if (rc == 0) *argument = static_cast<unsigned long>(value);
      break;
    case AtMark:
      rc = ioctl(m_handle, SIOCATMARK, &value);
      if (rc == 0) *argument = static_cast<unsigned long>(value);
      break;
    default:
      rc = ioctl(m_handle, static_cast<unsigned long>(command), argument);
      break;
  }
  if (rc < 0) return fail(errno);
  return 0;
}

int Socket::getLastError() { return errno; }

unsigned long Socket::_htonl(unsigned long v) { return htonl(static_cast<uint32_t>(v)); }
unsigned short Socket::_htons(unsigned short v) { return htons(v); }
unsigned long Socket::_ntohl(unsigned long v) { return ntohl(static_cast<uint32_t>(v)); }
unsigned short Socket::_ntohs(unsigned short v) { return ntohs(v); }

unsigned long Socket::inet_addr(const char* dotted) {
  in_addr a;
  if (!dotted || inet_pton(AF_INET, dotted, &a) != 1) return INADDR_NONE;
  return a.s_addr;
}

const char* Socket::inet_ntoa(in_addr address) {
  thread_local char text[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &address, text, sizeof text)) text[0] = '\0';
  return text;
}

// ---------------------------------------------------------------- SocketsAPI

SocketsAPI::StartupData SocketsAPI::m_wsaData;

SocketsAPI::SocketsAPI() {
  // Nothing to start here; sends use MSG_NOSIGNAL, so no signal set-up
  // either. The failure report stays for the callers' sake.
  if (m_result != 0)
    CEventLog().LogEvent(LOG_ERROR, "Unable to initialise WinSock, error %s", tw::WsaErrorText(m_result).c_str());
}

SocketsAPI::~SocketsAPI() = default;
