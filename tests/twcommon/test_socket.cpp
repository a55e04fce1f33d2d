// Socket against real loopback peers: each peer is a plain BSD socket
// served by a thread of this test process.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/wsaerrors.h"
#include "socket.h"
#include "testsupport.h"
#include "workerthread.h"

namespace {

using Clock = std::chrono::steady_clock;

// The wall time since t, in seconds as a double, measured on the steady clock.
double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

void SendAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL stops a vanished peer from raising SIGPIPE. A short send is resumed from the
    // offset, while an error or 0 silently ends the loop.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// Reads until the peer closes (or fails); returns what came.
std::string ReadAll(int fd) {
  std::string got;
  char block[4096];
  ssize_t n;
  while ((n = ::recv(fd, block, sizeof block, 0)) > 0) got.append(block, static_cast<size_t>(n));
  return got;
}

// A listening socket on 127.0.0.1 and an ephemeral port; one thread
// accepts one connection and runs serve(fd) on it, then closes it.
class Peer {
 public:
  // Binding port 0 lets the kernel pick a free port, which getsockname reads back. The thread
  // captures this, so a Peer must stay where it was built.
  explicit Peer(std::function<void(int)> serve) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(m_listen, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    EXPECT_EQ(::listen(m_listen, 5), 0);
    socklen_t len = sizeof at;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&at), &len);
    m_port = ntohs(at.sin_port);
    m_thread = std::thread([this, serve] {
      // Only one connection is ever accepted. A failed accept ends the thread without calling
      // serve.
      int fd = ::accept(m_listen, nullptr, nullptr);
      if (fd < 0) return;
      serve(fd);
      ::close(fd);
    });
  }
  ~Peer() {
    ::shutdown(m_listen, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    ::close(m_listen);
  }
  // Waits for the one connection to be served (the client has closed its
  // side); what serve wrote is then safe to read.
  void Join() { m_thread.join(); }
  int port() const { return m_port; }

 private:
  int m_listen = -1;
  int m_port = 0;
  std::thread m_thread;
};

// A port on which nothing listens.
int ClosedPort() { return hmtest::FreeLoopbackPort(); }

// F_GETFD fails on a descriptor that is not open. A closed number that has already been reused
// would still count as open.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Returns the int that f throws, or 0 when f throws nothing. Exceptions of any other type pass on
// to the caller.
int ThrownInt(const std::function<void()>& f) {
  try {
    f();
  } catch (int code) {
    return code;
  }
  return 0;
}

// --------------------------------------------------------------- getline

TEST(Socket, GetlineCases) {
  // The peer stays connected until done is set, so its closing cannot cut short a read the test
  // still expects to succeed.
  std::atomic<bool> done{false};
  Peer peer([&](int fd) {
    SendAll(fd, "abc\r\ndef\r\n");
    SendAll(fd, "abc\r\r\ndef\r\n");
    SendAll(fd, "0123456789\r\n");
    // A terminator split over two receives.
    SendAll(fd, "split\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SendAll(fd, "\nrest");
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  // The last two arguments are the read and write time-outs in milliseconds, as the timing tests
  // below show.
  Socket s(SOCK_STREAM, 0, 5000, 5000);
  ASSERT_EQ(s.connect("127.0.0.1", peer.port(), nullptr), 0);
  EXPECT_TRUE(s.connected());
  char buf[64];
  bool found = false;

  // "abc\r\r\n" gives "abc\r": only CRLF ends a line, and a lone CR stays in the text. Size 4
  // leaves room for three characters and the NUL. found is then false, and "3456789" comes out on
  // the next call.
  const struct {
    unsigned size;
    const char* text;
    bool found;
  } steps[] = {
      {64, "abc", true}, {64, "def", true}, {64, "abc\r", true}, {64, "def", true},
      {4, "012", false},  // a short buffer: the rest stays unread
      {64, "3456789", true}, {64, "split", true},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.text);
    // The return is the line's length without the terminator, and buf is NUL-terminated.
    int n = s.getline(buf, st.size, found);
    EXPECT_EQ(n, static_cast<int>(strlen(st.text)));
    EXPECT_STREQ(buf, st.text);
    EXPECT_EQ(found, st.found);
  }
  // Size 1 gives an empty result at once, without reading.
  EXPECT_EQ(s.getline(buf, 1, found), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_FALSE(found);
  // Another terminator.
  EXPECT_EQ(s.getline(buf, sizeof buf, found, "st"), 2);
  EXPECT_STREQ(buf, "re");
  EXPECT_TRUE(found);
  done = true;
}

// takeBuffered hands over only what get() holds already: up to and
// including the delimiter, at most max bytes, never a wait or a receive.
TEST(Socket, TakeBufferedStopsAtTheDelimiterTheBoundOrTheBufferEnd) {
  std::atomic<bool> done{false};
  Peer peer([&](int fd) {
    SendAll(fd, "ab\ncdefgh\nij");
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  Socket s(SOCK_STREAM, 0, 5000, 5000);
  ASSERT_EQ(s.connect("127.0.0.1", peer.port(), nullptr), 0);
  std::string out = "x";
  // Before any get() nothing is buffered, so the call returns false and leaves out as it was.
  EXPECT_FALSE(s.takeBuffered(out, 64, '\n')) << "nothing buffered yet";
  EXPECT_EQ(out, "x");
  // get() fills the buffer (one send on loopback: one receive).
  out.assign(1, s.get());
  ASSERT_TRUE(s.isbuffered());
  const struct {
    size_t max;
    const char* expect;  // out after the call
    bool found;
  } steps[] = {
      {64, "ab\n", true},  {3, "cde", false}, {0, "", false},
      {64, "fgh\n", true}, {64, "ij", false}, {64, "", false},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.expect);
    if (std::string(st.expect) != "ab\n") out.clear();
    EXPECT_EQ(s.takeBuffered(out, st.max, '\n'), st.found);
    EXPECT_EQ(out, st.expect);
  }
  EXPECT_FALSE(s.isbuffered());
  done = true;
}

TEST(Socket, PeerClosingDuringGetlineThrows10057) {
  // The peer sends half a line and then closes. getline throws kWsaNotConnected and records the
  // same code as the last socket error.
  Peer peer([](int fd) { SendAll(fd, "partial line"); });
  Socket s(SOCK_STREAM, 0, 5000, 5000);
  ASSERT_EQ(s.connect("localhost", peer.port(), nullptr), 0);
  char buf[64];
  bool found = true;
  EXPECT_EQ(ThrownInt([&] { s.getline(buf, sizeof buf, found); }), tw::kWsaNotConnected);
  EXPECT_EQ(s.GetLastSocketError(), tw::kWsaNotConnected);
}

TEST(Socket, ReadTimeoutThrows10060AfterAboutTheTimeout) {
  std::atomic<bool> done{false};
  Peer peer([&](int) {
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  Socket s(SOCK_STREAM, 0, 1000, 1000);
  ASSERT_EQ(s.connect("127.0.0.1", peer.port(), nullptr), 0);
  char buf[64];
  bool found;
  Clock::time_point start = Clock::now();
  EXPECT_EQ(ThrownInt([&] { s.getline(buf, sizeof buf, found); }), tw::kWsaTimedOut);
  double took = SecondsSince(start);
  // With a 1000 ms read time-out, the 0.8 to 3 second window allows for scheduling slack.
  EXPECT_GT(took, 0.8);
  EXPECT_LT(took, 3.0);
  done = true;
}

// --------------------------------------------------------------- connect

TEST(Socket, RefusedConnectGivesMinusOneAnd10061) {
  int port = ClosedPort();
  Socket s(SOCK_STREAM, 0, 5000, 5000);
  // Nothing listens on the port. connect returns -1 and records kWsaConnRefused, and getLastError
  // gives the errno form that WsaErrorFromErrno turns into the same code.
  EXPECT_EQ(s.connect("127.0.0.1", port, nullptr), -1);
  EXPECT_EQ(s.GetLastSocketError(), tw::kWsaConnRefused);
  EXPECT_EQ(tw::WsaErrorFromErrno(Socket::getLastError()), tw::kWsaConnRefused);
  EXPECT_FALSE(s.connected());
  // The same object connects once something listens.
  std::string got;
  {
    Peer peer([&](int fd) { got = ReadAll(fd); });
    // This form takes the port as a service string plus a protocol name.
    ASSERT_EQ(s.connect("127.0.0.1", std::to_string(peer.port()).c_str(), "tcp"), 0);
    s << "again";
    // Disconnecting lets the peer's ReadAll see the close, so the peer thread can be joined when
    // the scope ends.
    s.disconnect();
  }
  EXPECT_EQ(got, "again");
}

// A second connect on a connected socket must fail and leave the first
// connection alone (it once answered 0 and went on talking to the old peer).
TEST(Socket, ConnectOnConnectedSocketGivesMinusOneAnd10056) {
  std::string first, second;
  Peer other([&](int fd) { second = ReadAll(fd); });
  {
    Peer peer([&](int fd) { first = ReadAll(fd); });
    Socket s(SOCK_STREAM, 0, 5000, 5000);
    ASSERT_EQ(s.connect("127.0.0.1", peer.port(), nullptr), 0);
    // The second connect fails with 10056 both as a port number and as a service string. The
    // socket stays connected to the first peer, which still receives the later text.
    EXPECT_EQ(s.connect("127.0.0.1", other.port(), nullptr), -1);
    EXPECT_EQ(s.GetLastSocketError(), tw::kWsaIsConnected);
    EXPECT_EQ(s.GetLastSocketError(), 10056);
    EXPECT_EQ(s.connect("127.0.0.1", std::to_string(other.port()).c_str(), "tcp"), -1);
    EXPECT_EQ(s.GetLastSocketError(), 10056);
    EXPECT_TRUE(s.connected());
    s << "still the first";
    s.disconnect();
  }
  EXPECT_EQ(first, "still the first");
  // Let the other peer's accept thread end.
  Socket poke(SOCK_STREAM, 0, 5000, 5000);
  ASSERT_EQ(poke.connect("127.0.0.1", other.port(), nullptr), 0);
  poke.disconnect();
  other.Join();
  EXPECT_EQ(second, "");
}

TEST(Socket, ConnectArgumentsThatCannotWork) {
  Socket s(SOCK_STREAM, 0, 5000, 5000);
  // Port 70000 does not fit in 16 bits and the host is null, so both fail. An unknown service name
  // gives kWsaTypeNotFound.
  EXPECT_EQ(s.connect("127.0.0.1", 70000, nullptr), -1);
  EXPECT_EQ(s.connect(nullptr, 110, nullptr), -1);
  EXPECT_EQ(s.connect("127.0.0.1", "no-such-service-here", "tcp"), -1);
  EXPECT_EQ(s.GetLastSocketError(), tw::kWsaTypeNotFound);
}

// --------------------------------------------------------------- sending

TEST(Socket, SendToVanishedPeerThrowsAndProcessSurvives) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    // The peer closes at once. With SO_LINGER set to {1, 0} the close sends a reset instead of an
    // orderly shutdown.
    Peer peer([reset](int fd) {
      if (reset) {
        linger lg{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
      }
    });
    Socket s(SOCK_STREAM, 0, 5000, 5000);
    ASSERT_EQ(s.connect("127.0.0.1", peer.port(), nullptr), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the peer is gone
    std::string block(65536, 'x');
    int code = 0;
    // The first sends can still succeed into kernel buffers, so sending is retried up to 200
    // times, 5 ms apart, until an error is thrown.
    for (int i = 0; i < 200 && code == 0; ++i) {
      code = ThrownInt([&] { s.send(block.data(), static_cast<unsigned>(block.size())); });
      if (code == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Reaching this line at all means SIGPIPE did not end the process.
    EXPECT_TRUE(code == tw::kWsaConnReset || code == tw::kWsaConnAborted) << code;
  }
}

TEST(Socket, WriteTimeoutZeroNeverTimesOutASend) {
  // 8 MiB is more than the loopback buffers hold, so the send must wait through the peer's 300 ms
  // pause. A write time-out of 0 means it waits and never throws.
  std::string data(8 << 20, 'q');
  std::string got;
  {
    Peer peer([&](int fd) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the sender fill up
      got = ReadAll(fd);
    });
    Socket s(SOCK_STREAM, 0, 5000, 0);
    ASSERT_EQ(s.connect("127.0.0.1", peer.port(), nullptr), 0);
    EXPECT_EQ(s.send(data.data(), static_cast<unsigned>(data.size())), static_cast<int>(data.size()));
    EXPECT_EQ(s.GetBytesOut(), static_cast<int>(data.size()));
    EXPECT_EQ(s.disconnect(), 0);
  }
  EXPECT_EQ(got.size(), data.size());
}

TEST(Socket, WriteTimeoutExpiresAgainstAPeerThatNeverReads) {
  std::atomic<bool> done{false};
  Peer peer([&](int) {
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  Socket s(SOCK_STREAM, 0, 500, 500);
  ASSERT_EQ(s.connect("127.0.0.1", peer.port(), nullptr), 0);
  // 64 MiB against a peer that never reads. The 500 ms write time-out must throw partway through,
  // with some but not all of the bytes counted as sent.
  std::string data(64 << 20, 'q');
  Clock::time_point start = Clock::now();
  EXPECT_EQ(ThrownInt([&] { s.send(data.data(), static_cast<unsigned>(data.size())); }),
            tw::kWsaTimedOut);
  EXPECT_LT(SecondsSince(start), 10.0);
  EXPECT_GT(s.GetBytesOut(), 0);
  EXPECT_LT(s.GetBytesOut(), static_cast<int>(data.size()));
  done = true;
}

TEST(Socket, StreamOperatorsAndByteCounters) {
  std::string got;
  {
    Peer peer([&](int fd) {
      SendAll(fd, "hello back\r\n");
      got = ReadAll(fd);
    });
    Socket s(SOCK_STREAM, 0, 5000, 5000);
    ASSERT_EQ(s.connect("127.0.0.1", peer.port(), nullptr), 0);
    s << "n=" << -5 << ' ' << 7u << "\r\n";
    s.write("xyz", 3);
    s.send("!");
    // 8 bytes of "n=-5 7\r\n", plus 3 of "xyz", plus 1 of "!" make 12.
    EXPECT_EQ(s.GetBytesOut(), 12);
    char buf[64];
    bool found;
    EXPECT_EQ(s.getline(buf, sizeof buf, found), 10);
    // getline returns 10 for "hello back", but GetBytesIn counts all 12 received bytes including
    // the CRLF.
    EXPECT_EQ(s.GetBytesIn(), 12);
    EXPECT_FALSE(s.isbuffered());
    s.ResetBytesIn();
    s.ResetBytesOut();
    EXPECT_EQ(s.GetBytesIn(), 0);
    EXPECT_EQ(s.GetBytesOut(), 0);
    EXPECT_EQ(s.disconnect(), 0);
    // On a socket that is already disconnected, disconnect still returns 0.
    EXPECT_EQ(s.disconnect(), 0);  // no longer connected
  }
  EXPECT_EQ(got, "n=-5 7\r\nxyz!");
}

TEST(Socket, RecvLeavesLineBufferAlone) {
  std::atomic<bool> done{false};
  Peer peer([&](int fd) {
    SendAll(fd, "one\r\ntwo");
    // The pause lets "RAW" arrive as a separate receive, after "one\r\ntwo" has filled the line
    // buffer.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SendAll(fd, "RAW");
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  Socket s(SOCK_STREAM, 0, 5000, 5000);
  ASSERT_EQ(s.connect("127.0.0.1", peer.port(), nullptr), 0);
  char buf[64];
  bool found;
  ASSERT_EQ(s.getline(buf, sizeof buf, found), 3);
  EXPECT_TRUE(s.isbuffered());  // "two" is buffered
  // recv reads straight into recvBuffer, bypassing the line buffer. get() still yields the
  // buffered "two" afterwards, and the total received is 8 + 3 = 11 bytes.
  EXPECT_EQ(s.recv(), 3);
  EXPECT_EQ(std::string(s.recvBuffer(), 3), "RAW");
  EXPECT_EQ(s.get(), 't');
  EXPECT_EQ(s.get(), 'w');
  EXPECT_EQ(s.get(), 'o');
  EXPECT_EQ(s.GetBytesIn(), 11);
  done = true;
}

// --------------------------------------------------------------- disconnect

TEST(Socket, DisconnectReturnsZeroWhenPeerCloses) {
  Peer peer([](int fd) {
    SendAll(fd, "bye\r\n");
    ReadAll(fd);  // until our shutdown arrives
  });
  Socket s(SOCK_STREAM, 0, 5000, 5000);
  ASSERT_EQ(s.connect("127.0.0.1", peer.port(), nullptr), 0);
  Clock::time_point start = Clock::now();
  EXPECT_EQ(s.disconnect(), 0);
  EXPECT_LT(SecondsSince(start), 3.0);
  // The 5 bytes of "bye\r\n" were never read by the test; disconnect drained them, and they still
  // count as received.
  EXPECT_EQ(s.GetBytesIn(), 5);  // the drained bytes count as received
}

TEST(Socket, DrainIsBoundedAgainstAPeerThatNeverCloses) {
  std::atomic<bool> done{false};
  // One peer keeps sending, the other stays silent; neither ever closes.
  for (bool chatty : {true, false}) {
    SCOPED_TRACE(chatty ? "chatty" : "silent");
    done = false;
    Peer peer([&](int fd) {
      std::string block(4096, 'z');
      while (!done) {
        if (chatty) ::send(fd, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    Clock::time_point start = Clock::now();
    {
      Socket s(SOCK_STREAM, 0, 1000, 1000);
      ASSERT_EQ(s.connect("127.0.0.1", peer.port(), nullptr), 0);
      EXPECT_EQ(s.disconnect(), -1);
      if (chatty) {
        EXPECT_GE(s.GetBytesIn(), Socket::kDrainMaxBytes);
      }
    }
    EXPECT_LT(SecondsSince(start), 4.0);
    done = true;
  }
  // A read time-out of 0 is still bounded (by the drain's own limit).
  done = false;
  Peer peer([&](int) {
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  Clock::time_point start = Clock::now();
  {
    // Time-outs of 0 give no read limit, so only the drain's own kDrainMaxMs bounds the
    // destructor, with 3 seconds of slack.
    Socket s(SOCK_STREAM, 0, 0, 0);
    ASSERT_EQ(s.connect("127.0.0.1", peer.port(), nullptr), 0);
  }  // the destructor drains
  double took = SecondsSince(start);
  EXPECT_LT(took, Socket::kDrainMaxMs / 1000.0 + 3.0);
  done = true;
}

// --------------------------------------------------------------- handles

TEST(Socket, ListenerOnLoopbackAcceptsAndAdopts) {
  Socket listener(SOCK_STREAM, 0, 5000, 5000);
  // Port 0 lets the kernel choose, and the test reads the chosen port back through getsockname.
  ASSERT_EQ(listener.bind("127.0.0.1", 0), 0);
  ASSERT_EQ(listener.listen(), 0);
  sockaddr_in at{};
  socklen_t len = sizeof at;
  getsockname(listener.handle(), reinterpret_cast<sockaddr*>(&at), &len);
  EXPECT_EQ(at.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  int port = ntohs(at.sin_port);

  // A second socket cannot bind the listening port.
  Socket other(SOCK_STREAM, 0, 5000, 5000);
  // Binding the port that is already listening fails with kWsaAddressInUse.
  EXPECT_EQ(other.bind("127.0.0.1", port), -1);
  EXPECT_EQ(other.GetLastSocketError(), tw::kWsaAddressInUse);

  std::thread client([port] {
    Socket c(SOCK_STREAM, 0, 5000, 5000);
    // The client's Socket is destroyed when the thread ends, which closes the connection after
    // "HELO\r\n".
    if (c.connect("127.0.0.1", port, nullptr) == 0) c << "HELO\r\n";
  });
  sockaddr_in from{};
  int fromLen = sizeof from;
  int h = listener.accept(reinterpret_cast<sockaddr*>(&from), &fromLen);
  ASSERT_GE(h, 0);
  EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  // The accepted descriptor carries close-on-exec.
  EXPECT_TRUE(fcntl(h, F_GETFD) & FD_CLOEXEC);
  {
    // With true, the new Socket takes ownership of h, and its destructor closes h, as the IsOpen
    // check after the block shows.
    Socket served(h, true, 5000, 5000);
    char buf[16];
    bool found;
    EXPECT_EQ(served.getline(buf, sizeof buf, found), 4);
    EXPECT_STREQ(buf, "HELO");
  }
  EXPECT_FALSE(IsOpen(h));  // the adopting socket closed it
  client.join();
}

// On a socket that is neither bound nor connected, accept and shutdown throw unsigned long and not
// the int that getline and send throw, so the catch must name that type.
TEST(Socket, AcceptAndShutdownThrowUnsignedLong) {
  Socket s(SOCK_STREAM, 0, 5000, 5000);
  unsigned long code = 0;
  try {
    s.accept();
  } catch (unsigned long e) {
    code = e;
  }
  EXPECT_EQ(code, static_cast<unsigned long>(tw::kWsaInvalid));
  code = 0;
  try {
    s.shutdown(SHUT_RDWR);
  } catch (unsigned long e) {
    code = e;
  }
  EXPECT_EQ(code, static_cast<unsigned long>(tw::kWsaNotConnected));
}

TEST(Socket, SharedHandleIsNeverClosedBySharer) {
  std::string got;
  Peer peer([&](int fd) { got = ReadAll(fd); });
  Socket owner(SOCK_STREAM, 0, 5000, 5000);
  ASSERT_EQ(owner.connect("127.0.0.1", peer.port(), nullptr), 0);
  int fd = owner.handle();
  {
    // A Socket built from another uses the same descriptor and leaves it open when destroyed.
    Socket share(owner, 5000, 5000);
    EXPECT_EQ(share.handle(), fd);
    EXPECT_TRUE(share.connected());
    share << "from share;";
  }
  ASSERT_TRUE(IsOpen(fd));
  {
    Socket share2(SOCK_STREAM, 0, 5000, 5000);
    int own = share2.handle();
    // Assignment closes the target's own descriptor and then shares owner's descriptor, which it
    // again leaves open.
    share2 = owner;  // closes its own descriptor, then shares
    EXPECT_FALSE(IsOpen(own));
    EXPECT_EQ(share2.handle(), fd);
  }
  ASSERT_TRUE(IsOpen(fd));
  owner << "from owner";
  EXPECT_EQ(owner.disconnect(), 0);
  peer.Join();
  // Both writes went over the one shared connection, in order.
  EXPECT_EQ(got, "from share;from owner");
}

// Returned by value, so the connected handle reaches the caller through the move.
Socket ConnectedTo(int port) {
  Socket s(SOCK_STREAM, 0, 5000, 5000);
  s.connect("127.0.0.1", port, nullptr);
  return s;
}

TEST(Socket, MovedSocketKeepsOwnershipAndBufferedBytes) {
  std::string got;
  {
    Peer peer([&](int fd) {
      SendAll(fd, "one\r\ntwo\r\n");
      got = ReadAll(fd);
    });
    Socket s = ConnectedTo(peer.port());
    ASSERT_TRUE(s.connected());
    char buf[16];
    bool found;
    ASSERT_EQ(s.getline(buf, sizeof buf, found), 3);
    Socket moved(std::move(s));
    // The moved-from Socket is left with handle -1 and not connected, while the line buffer, still
    // holding "two", goes to moved.
    EXPECT_EQ(s.handle(), -1);
    EXPECT_FALSE(s.connected());
    ASSERT_EQ(moved.getline(buf, sizeof buf, found), 3);  // "two" came along
    EXPECT_STREQ(buf, "two");
    moved << "still open";
    EXPECT_EQ(moved.disconnect(), 0);
  }
  EXPECT_EQ(got, "still open");
}

TEST(Socket, ResetAndAdoptReplaceTheHandle) {
  Socket s(SOCK_STREAM, 0, 5000, 5000);
  int first = s.handle();
  // reset gives a fresh handle. The check allows the kernel to reuse the old descriptor number.
  EXPECT_EQ(s.reset(), 0);
  EXPECT_GE(s.handle(), 0);
  EXPECT_FALSE(IsOpen(first) && first != s.handle());
  int fresh = ::socket(AF_INET, SOCK_STREAM, 0);
  int before = s.handle();
  // Replaces the handle with fresh. The previous descriptor must end up closed, unless its number
  // is the one reused for fresh.
  s.socket(fresh, false);
  EXPECT_EQ(s.handle(), fresh);
  EXPECT_EQ(static_cast<unsigned int>(s), static_cast<unsigned int>(fresh));
  EXPECT_FALSE(IsOpen(before) && before != fresh);
  unsigned long readable = 99;
  // A new socket with no connection has 0 bytes readable.
  EXPECT_EQ(s.ioctlsocket(Socket::BytesReadable, &readable), 0);
  EXPECT_EQ(readable, 0u);
  int one = 1, value = 0;
  socklen_t len = sizeof value;
  EXPECT_EQ(s.setopt(SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one), 0);
  EXPECT_EQ(s.getopt(SOL_SOCKET, SO_KEEPALIVE, &value, &len), 0);
  EXPECT_EQ(value, 1);
}

TEST(Socket, AddressHelpers) {
  // The result is in network byte order; text that is not an address gives INADDR_NONE.
  EXPECT_EQ(Socket::inet_addr("127.0.0.1"), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(Socket::inet_addr("not an address"), INADDR_NONE);
  in_addr a{htonl(0x7f000001)};
  EXPECT_STREQ(Socket::inet_ntoa(a), "127.0.0.1");
  EXPECT_EQ(Socket::_ntohs(Socket::_htons(110)), 110);
  EXPECT_EQ(Socket::_ntohl(Socket::_htonl(0x01020304)), 0x01020304u);
  SocketsAPI api;
  EXPECT_TRUE(api.successful());
  EXPECT_FALSE(SocketsAPI::UseOwnDns());
}

// --------------------------------------------------------------- stop

// A worker blocked in a read without time-out; a stop must end it.
class BlockedReader : public CWorkerThread {
 public:
  // The constructor calls start(), so Run begins in its own thread as soon as the object exists.
  // Time-outs of 0 make the getline in Run wait with no limit.
  BlockedReader(int port, std::atomic<int>& code) : m_port(port), m_code(code) { start(); }
  unsigned long Run() override {
    Socket s(SOCK_STREAM, 0, 0, 0);
    if (s.connect("127.0.0.1", m_port, nullptr) != 0) return 1;
    try {
      char buf[16];
      bool found;
      s.getline(buf, sizeof buf, found);
    } catch (int e) {
      m_code = e;
    }
    return 0;
  }

 private:
  int m_port;
  std::atomic<int>& m_code;
};

TEST(Socket, StopShutsDownAWorkersSocket) {
  std::atomic<bool> done{false};
  Peer peer([&](int) {
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  std::atomic<int> code{0};
  new BlockedReader(peer.port(), code);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it block
  // The stop is expected to shut down the blocked socket, so getline throws kWsaNotConnected and
  // the worker ends within 3000 ms.
  EXPECT_TRUE(CWorkerThread::TerminateAllThreads(3000));
  CWorkerThread::ClearStopRequest();
  EXPECT_EQ(code.load(), tw::kWsaNotConnected);
  done = true;
}

// --------------------------------------------------------------- codes

TEST(SocketErrors, ErrnoTable) {
  // Maps errno values to the socket codes. EPIPE shares ECONNRESET's code, and errno values that
  // are not socket errors all map to kWsaSysCallFailure.
  const struct {
    int err;
    int code;
  } cases[] = {
      {0, 0},
      {EINTR, 10004},         {EBADF, 10009},         {EACCES, 10013},
      {EFAULT, 10014},        {EINVAL, 10022},        {EMFILE, 10024},
      {EAGAIN, 10035},        {EINPROGRESS, 10036},   {ENOTSOCK, 10038},
      {EADDRINUSE, 10048},    {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},
      {ENETUNREACH, 10051},   {ECONNABORTED, 10053},  {ECONNRESET, 10054},
      {EPIPE, 10054},         {ENOBUFS, 10055},       {EISCONN, 10056},
      {ENOTCONN, 10057},      {ESHUTDOWN, 10058},     {ETIMEDOUT, 10060},
      {ECONNREFUSED, 10061},  {EHOSTUNREACH, 10065},
      // not socket errors: one fixed code, never one that means something else
      {ENODATA, tw::kWsaSysCallFailure}, {ENOENT, tw::kWsaSysCallFailure},
  };
  for (const auto& c : cases) EXPECT_EQ(tw::WsaErrorFromErrno(c.err), c.code) << c.err;
  // getaddrinfo errors map to their own codes. For EAI_SYSTEM the second argument, an errno value,
  // decides the result.
  EXPECT_EQ(tw::WsaErrorFromGai(EAI_NONAME, 0), 11001);
  EXPECT_EQ(tw::WsaErrorFromGai(EAI_AGAIN, 0), 11002);
  EXPECT_EQ(tw::WsaErrorFromGai(EAI_SERVICE, 0), 10109);
  EXPECT_EQ(tw::WsaErrorFromGai(EAI_SYSTEM, ECONNREFUSED), 10061);
}

}  // namespace
