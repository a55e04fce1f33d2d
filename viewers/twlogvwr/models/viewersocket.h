// ViewerSocket: the log viewer's small blocking TCP socket for its remote
// command connection: a 4096-byte receive buffer for lines, time-outs that
// the socket itself enforces (SO_RCVTIMEO / SO_SNDTIMEO), a connect that
// reports failure by its result, byte counters, and a stop from another
// thread that ends a blocked call.
//
// Errors carry the Windows Sockets numbers of platform/wsaerrors.h:
//   - the constructor, send, operator<< and reads throw int: the code of
//     the failed call (a time-out is 10060);
//   - a read whose peer has closed the connection throws long 10057;
//   - connect and ioctl return -1 on failure (lastError() tells why).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/fsops.h"

class ViewerSocket {
 public:
  static constexpr unsigned kBufferSize = 4096;
  static constexpr int kDefaultTimeoutMs = 60000;
  // disconnect reads what the peer still sends for at most this long: a
  // peer that never closes must not hold a closing window.
  static constexpr int kDrainMs = 1000;

  // Requests of ioctl; any other value passes as the request code.
  enum Request { NonBlocking = 0, BytesWaiting = 1, AtMark = 2 };

  // A new Internet-family socket with its send, then its receive
  // time-out set as socket options (0 waits without limit); throws int.
  ViewerSocket(int type, int protocol, int receiveTimeoutMs, int sendTimeoutMs);
  // Adopts a connected handle (an accepted data connection).
  ViewerSocket(tw::UniqueFd handle, int receiveTimeoutMs, int sendTimeoutMs);
  // disconnect, then the handle is closed.
  ~ViewerSocket();
  ViewerSocket(const ViewerSocket&) = delete;
  ViewerSocket& operator=(const ViewerSocket&) = delete;

  // The host is a dotted address or a name (its first IPv4 address); the
  // port must be 0..65535; the third argument is not used. 0 and
  // connected, or -1; never throws. The send time-out bounds the wait.
  int connect(const char* host, int port, const char* unused = nullptr);

  // Sends all of data; returns length.
  int send(const char* data, unsigned length);
  ViewerSocket& operator<<(const char* text);
  ViewerSocket& operator<<(const std::string& text);

  // The next byte.
  char get();
  // Reads until the terminator has been read (found set, terminator
  // removed) or size - 1 bytes are stored (found false; the rest stays
  // unread). Always NUL-ends buffer; returns the number of bytes in it.
  int getline(char* buffer, unsigned size, bool& found, const char* terminator = "\r\n");
  // Bytes that get() holds without a receive.
  unsigned buffered() const { return static_cast<unsigned>(m_end - m_pos); }

  // 0 (or the count asked for through argument), or -1.
  int ioctl(int which, unsigned long* argument);

  // When connected: shuts down sending and reads what the peer still
  // sends until it closes, a read fails or kDrainMs pass. 0 when it
  // closed (or there was nothing to do), -1 otherwise. Never throws.
  int disconnect();
  // From any thread: shuts the connection down both ways, so a call
  // blocked in it returns at once (and the next one fails).
  void Abort();

  // The peer's IPv4 address (network order), 0 when unknown.
  uint32_t peerAddress() const;
  int handle() const { return m_fd.get(); }
  bool connected() const { return m_connected; }
  uint32_t bytesIn() const { return m_bytesIn; }
  uint32_t bytesOut() const { return m_bytesOut; }
  // The code of the last failed call, 0 when none.
  int lastError() const { return m_lastError; }
  int receiveTimeoutMs() const;
  int sendTimeoutMs() const;

 private:
  void SetTimeouts(int receiveMs, int sendMs);
  void Refill();
  [[noreturn]] void Throw(int err);

  std::unique_ptr<char[]> m_buffer;
  char* m_pos = nullptr;
  char* m_end = nullptr;
  tw::UniqueFd m_fd;
  uint32_t m_bytesIn = 0;
  uint32_t m_bytesOut = 0;
  bool m_connected = false;
  int m_lastError = 0;
};
