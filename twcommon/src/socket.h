// Socket: the blocking TCP socket of the POP3 proxy (both sides) with a
// 4096-byte receive buffer for reading lines, read and write time-outs,
// a loop that sends a whole block, and byte counters.
//
// Errors (codes are the Windows Sockets numbers of platform/wsaerrors.h):
//   - blocking reads and writes (get, getline, refill, send, <<) throw int:
//     10060 when a time-out expires, 10057 when the peer has closed the
//     connection during a read, else the code of the failed call;
//   - the constructor that makes a new socket, accept and shutdown throw
//     unsigned long;
//   - every other call returns -1 on failure (GetLastSocketError then
//     tells why; connect to a closed port gives 10061).
//
// Ownership: a socket made new, or adopting a handle, owns it and closes it
// once. A socket made from (or assigned from) another shares that handle
// and never shuts it down nor closes it; it must not outlive the owner.
// An owning socket made on a worker thread registers its handle with that
// worker, so that a stop (CWorkerThread::TerminateAllThreads) can shut it
// down and end any blocking call.
//
// A Socket is used by one thread at a time.
#pragma once

#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>

#include "twexport.h"

class CWorkerThread;

class TW_EXPORT Socket {
 public:
  static constexpr unsigned kBufferSize = 16384;
  static constexpr int kDefaultTimeout = 60000;  // ms
  // disconnect reads what the peer still sends for at most this long (or
  // the read time-out when shorter) and this many bytes, then gives up.
  static constexpr int kDrainMaxMs = 5000;
  static constexpr int kDrainMaxBytes = 64 * 1024;

  // Requests of ioctlsocket; other values pass through as request codes.
  enum Command { NonBlocking = 0, BytesReadable = 1, AtMark = 2 };

  // A new Internet-family socket; throws unsigned long when none can be
  // made. Time-outs in ms, 0 waits without limit.
  explicit Socket(int type = SOCK_STREAM, int protocol = 0, int readTimeout = kDefaultTimeout,
                  int writeTimeout = kDefaultTimeout);
  // Shares other's handle and connected state, with an empty buffer and
  // zero counters.
  Socket(const Socket& other, int readTimeout = kDefaultTimeout,
         int writeTimeout = kDefaultTimeout);
  // Adopts a handle (for example one returned by accept).
  Socket(int handle, bool connected, int readTimeout, int writeTimeout);
  // Disconnects and closes an owned handle; never throws.
  ~Socket();
  // Disconnects and closes an owned handle, empties the buffer, then
  // shares other's handle and connected state.
  Socket& operator=(const Socket& other);
  // Moving hands over the handle, its ownership, the buffered bytes and
  // the counters; other is left without a handle. (A socket returned by
  // value therefore never becomes a share of a closed handle.)
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;

  // --- reading
  // The next byte of the stream.
  char get();
  // Reads until the terminator has been read (found set, terminator
  // removed) or size - 1 bytes are stored (found false; the rest stays
  // unread). Always NUL-ends buffer; returns the number of bytes in it.
  int getline(char* buffer, unsigned size, bool& found, const char* terminator = "\r\n");
  // One wait and one receive of up to kBufferSize bytes into recvBuffer();
  // the count (0 when the peer has closed), or -1 on failure. Leaves what
  // get() has buffered alone.
  int recv();
  // recv()'s own block (not the line buffer of get()).
  char* recvBuffer();
  bool isbuffered() const { return m_pos != m_end; }
  // Appends to out the bytes get() has buffered, up to and including the
  // first `delimiter` among them and at most max; no wait, no receive.
  // True when the delimiter was taken.
  bool takeBuffered(std::string& out, size_t max, char delimiter);

  // --- writing
  // Sends all of data; returns length.
  int send(const char* data, unsigned length);
  int send(const char* text);
  int write(const char* data, int length);
  Socket& operator<<(const char* text);
  Socket& operator<<(char c);
  Socket& operator<<(int n);
  Socket& operator<<(unsigned int n);

  void SetTimeout(int readMs, int writeMs);
  int ReadTimeout() const { return m_readTimeout; }
  int WriteTimeout() const { return m_writeTimeout; }

  // --- connection
  // 0 and connected, or -1. The host is a dotted address or a name; the
  // third argument of the port form is not used. Waits at most the write
  // time-out (when non-zero) for the connection. A socket that is already
  // connected gives -1 with 10056 and stays on its peer.
  int connect(const char* host, int port, const char* unused = nullptr);
  int connect(const char* host, const char* service, const char* protocol);
  // Binds to port on every local address / on one dotted address (the
  // listener binds 127.0.0.1 only). Sets SO_REUSEADDR first. 0 or -1.
  int bind(int port);
  int bind(const char* address, int port);
  int listen();  // backlog 5
  // The accepted handle; throws unsigned long.
  int accept(sockaddr* address = nullptr, int* length = nullptr);
  // 0; throws unsigned long.
  int shutdown(int how);
  // When connected: shuts down sending, then reads and discards what the
  // peer still sends until it closes (0) or a read fails or the drain's
  // bounds are reached (-1). 0 when not connected, -1 when the shutdown
  // fails. Never throws.
  int disconnect();
  // Disconnects, closes the handle and makes a new socket: 0 or -1.
  int reset(int type = SOCK_STREAM, int protocol = 0);
  // Closes the current handle and adopts handle.
  void socket(int handle, bool connected);
  explicit operator unsigned int() const { return static_cast<unsigned int>(m_handle); }
  int handle() const { return m_handle; }
  bool connected() const { return m_connected; }

  int getopt(int level, int option, void* value, socklen_t* length);
  int setopt(int level, int option, const void* value, socklen_t length);
  int ioctlsocket(int command, unsigned long* argument);

  int GetBytesIn() const { return m_bytesIn; }
  int GetBytesOut() const { return m_bytesOut; }
  void ResetBytesIn() { m_bytesIn = 0; }
  void ResetBytesOut() { m_bytesOut = 0; }

  // errno (not the sockets code).
  static int getLastError();
  // The sockets code of this socket's last failed call, 0 when none.
  int GetLastSocketError() const { return m_lastError; }

  static unsigned long _htonl(unsigned long v);
  static unsigned short _htons(unsigned short v);
  static unsigned long _ntohl(unsigned long v);
  static unsigned short _ntohs(unsigned short v);
  // INADDR_NONE for an unreadable address.
  static unsigned long inet_addr(const char* dotted);
  // The dotted form (a per-thread buffer).
  static const char* inet_ntoa(in_addr address);

 private:
  char* buf() { return m_buffer.get(); }
  void refill();
  // Waits for the socket to become readable / writable within the read /
  // write time-out (0: no wait). Throws int.
  void readtimeout();
  void writetimeout();
  void waitFor(short events, int timeoutMs);
  bool empty() const { return m_pos == m_end; }
  int unreadlen() const { return static_cast<int>(m_end - m_pos); }
  int fail(int err);  // records the code of errno err, returns -1
  void adopt(int handle, bool connected);
  void closeHandle();
  void attachWorker();
  int freshHandle();
  void countIn(long n);
  void countOut(long n);
  void takeFrom(Socket& other);

  std::unique_ptr<char[]> m_buffer;
  char* m_pos = nullptr;
  char* m_end = nullptr;
  std::unique_ptr<char[]> m_recv;  // recv()'s own block
  int m_handle = -1;
  int m_readTimeout = kDefaultTimeout;
  int m_writeTimeout = kDefaultTimeout;
  int m_bytesIn = 0;
  int m_bytesOut = 0;
  bool m_connected = false;
  bool m_owner = false;
  int m_type = SOCK_STREAM;
  int m_protocol = 0;
  int m_lastError = 0;
  CWorkerThread* m_worker = nullptr;  // the worker this handle is registered with
  unsigned long m_workerTid = 0;      // its thread
  unsigned long m_checkedTid = 0;     // the thread attachWorker last looked at
};

// Starts and stops the sockets layer for the process. On this platform
// there is nothing to start; the object is kept for the callers' sake and
// always succeeds.
class TW_EXPORT SocketsAPI {
 public:
  struct StartupData {
    unsigned short version = 0x0101;
    unsigned short highVersion = 0x0101;
    char description[257] = "BSD sockets";
    char systemStatus[129] = "Running";
  };

  SocketsAPI();
  ~SocketsAPI();
  SocketsAPI(const SocketsAPI&) = delete;
  SocketsAPI& operator=(const SocketsAPI&) = delete;

  bool successful() const { return m_result == 0; }
  static bool UseOwnDns() { return false; }

  static StartupData m_wsaData;

 private:
  int m_result = 0;
};
