// ViewerSocket: where it differs from the proxy's Socket (a 4096-byte
// buffer, time-outs held by the socket itself, a result from connect, a
// closed peer as a long, a stop from another thread, a bounded drain), one
// row each over a loopback pair.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/fsops.h"
#include "platform/wsaerrors.h"
#include "viewersocket.h"

namespace {

using Clock = std::chrono::steady_clock;

// Gives the milliseconds since t on the steady clock, used to bound how long a blocking call took.
long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A loopback listener; Connect makes a ViewerSocket to it and takes the
// other end.
struct Pair {
  // Bound to loopback with port 0, so the system picks a free port, which getsockname reads back
  // into port.
  tw::UniqueFd listener;
  int port = 0;
  std::unique_ptr<ViewerSocket> client;
  tw::UniqueFd server;

  // The two time-outs go straight to the ViewerSocket; the default of 2000 ms keeps a row that
  // hangs from stalling the whole test.
  explicit Pair(int receiveMs = 2000, int sendMs = 2000) {
    listener.reset(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(listener.get(), 5);
    client = std::make_unique<ViewerSocket>(SOCK_STREAM, 0, receiveMs, sendMs);
  }
  // The listener was already listening from the constructor, so the connect lands in its backlog
  // and accept returns at once; Send needs server, so Connect comes first.
  void Connect() {
    ASSERT_EQ(client->connect("127.0.0.1", port), 0);
    server.reset(::accept(listener.get(), nullptr, nullptr));
    ASSERT_TRUE(server.valid());
  }
  void Send(const std::string& s) { ASSERT_TRUE(tw::WriteAll(server.get(), s.data(), s.size())); }
};

// One case: what names it in the trace, and check runs it on its own objects.
struct Row {
  const char* what;
  std::function<void()> check;
};

const Row kRows[] = {
    {"the receive buffer holds 4096 bytes: one receive takes at most that",
     [] {
       Pair p;
       p.Connect();
       p.Send(std::string(10000, 'x'));
       std::this_thread::sleep_for(std::chrono::milliseconds(50));
       // 10000 bytes wait but one receive takes 4096; get hands out one byte, so 4096 - 1 = 4095
       // stay buffered.
       p.client->get();
       EXPECT_EQ(p.client->bytesIn(), 4096u);
       EXPECT_EQ(p.client->buffered(), 4095u);
     }},
    {"the time-outs are socket options, send and receive as given",
     [] {
       ViewerSocket s(SOCK_STREAM, 0, 1500, 2500);
       EXPECT_EQ(s.receiveTimeoutMs(), 1500);
       EXPECT_EQ(s.sendTimeoutMs(), 2500);
       // The default time-out is 60000 ms, as the next check shows.
       ViewerSocket d(SOCK_STREAM, 0, ViewerSocket::kDefaultTimeoutMs, ViewerSocket::kDefaultTimeoutMs);
       EXPECT_EQ(d.receiveTimeoutMs(), 60000);
       ViewerSocket none(SOCK_STREAM, 0, 0, 0);
       EXPECT_EQ(none.receiveTimeoutMs(), 0);  // waits without limit
     }},
    {"connect to a closed port returns -1 and does not throw; the code is 10061",
     [] {
       Pair p;
       int port = p.port;
       // The port was valid a moment ago, so only the closed listener makes the connect fail.
       p.listener.reset();  // nobody listens there any more
       ViewerSocket s(SOCK_STREAM, 0, 1000, 1000);
       EXPECT_EQ(s.connect("127.0.0.1", port), -1);
       EXPECT_EQ(s.lastError(), tw::kWsaConnRefused);
       EXPECT_FALSE(s.connected());
     }},
    {"connect to a port out of range returns -1 with 10022",
     [] {
       ViewerSocket s(SOCK_STREAM, 0, 1000, 1000);
       // 70000 lies above the largest port, 65535, so connect gives -1 before any connection is
       // tried.
       EXPECT_EQ(s.connect("127.0.0.1", 70000), -1);
       EXPECT_EQ(s.lastError(), tw::kWsaInvalid);
     }},
    {"a silent peer: the receive time-out of the socket option throws int 10060",
     [] {
       // The time-outs of 300 ms bound the wait: at least 250 ms and under 2000 ms shows the
       // socket option ended it.
       Pair p(300, 300);
       p.Connect();
       auto t = Clock::now();
       try {
         p.client->get();
         ADD_FAILURE() << "no throw";
       } catch (int code) {
         EXPECT_EQ(code, tw::kWsaTimedOut);
       }
       EXPECT_GE(MsSince(t), 250);
       EXPECT_LT(MsSince(t), 2000);
     }},
    {"a peer that closes in the middle of a line: getline throws long 10057",
     [] {
       Pair p;
       p.Connect();
       p.Send("half a li");
       p.server.reset();
       char buf[64];
       bool found = true;
       try {
         p.client->getline(buf, sizeof buf, found);
         ADD_FAILURE() << "no throw";
       } catch (long code) {
         EXPECT_EQ(code, tw::kWsaNotConnected);
       }
     }},
    {"getline: the terminator is removed; size - 1 bytes at most, the rest unread; size 1 gives nothing",
     [] {
       Pair p;
       p.Connect();
       p.Send("+OK hello\r\nabcdefgh\r\n");
       char buf[32];
       bool found = false;
       // "+OK hello" is 9 bytes with CR LF removed; size 1 leaves room only for the NUL, so it
       // reads nothing; size 5 takes 4 bytes, "abcd", without reaching the terminator, and the
       // next call goes on at "efgh".
       EXPECT_EQ(p.client->getline(buf, sizeof buf, found), 9);
       EXPECT_TRUE(found);
       EXPECT_STREQ(buf, "+OK hello");
       EXPECT_EQ(p.client->getline(buf, 1, found), 0);
       EXPECT_FALSE(found);
       EXPECT_EQ(p.client->getline(buf, 5, found), 4);
       EXPECT_FALSE(found);
       EXPECT_STREQ(buf, "abcd");
       EXPECT_EQ(p.client->getline(buf, sizeof buf, found), 4);
       EXPECT_TRUE(found);
       EXPECT_STREQ(buf, "efgh");
     }},
    {"send and << send everything and count it",
     [] {
       Pair p;
       p.Connect();
       *p.client << "FILT ff\r\n" << std::string("LIST\r\n");
       // "FILT ff\r\n" is 9 bytes and "LIST\r\n" is 6, so 15 in all; MSG_WAITALL makes the server
       // wait for all of them.
       EXPECT_EQ(p.client->bytesOut(), 15u);
       char buf[32] = {};
       ssize_t n = ::recv(p.server.get(), buf, 15, MSG_WAITALL);
       EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "FILT ff\r\nLIST\r\n");
     }},
    {"ioctl 1 counts the bytes waiting; ioctl 0 switches blocking off",
     [] {
       Pair p;
       p.Connect();
       p.Send("12345");
       // The sleep lets the 5 bytes arrive, so BytesWaiting reports them all.
       std::this_thread::sleep_for(std::chrono::milliseconds(50));
       unsigned long n = 0;
       EXPECT_EQ(p.client->ioctl(ViewerSocket::BytesWaiting, &n), 0);
       EXPECT_EQ(n, 5u);
       unsigned long on = 1;
       EXPECT_EQ(p.client->ioctl(ViewerSocket::NonBlocking, &on), 0);
     }},
    {"Abort from another thread ends a read blocked without limit at once",
     [] {
       // Time-outs of 0 wait without limit, so only Abort can end the get; under 2000 ms shows it
       // ended soon after the 200 ms sleep.
       Pair p(0, 0);
       p.Connect();
       std::thread stopper([&] {
         std::this_thread::sleep_for(std::chrono::milliseconds(200));
         p.client->Abort();
       });
       auto t = Clock::now();
       EXPECT_ANY_THROW(p.client->get());
       EXPECT_LT(MsSince(t), 2000);
       stopper.join();
     }},
    {"disconnect drains for at most kDrainMs when the peer never closes",
     [] {
       Pair p(60000, 60000);
       p.Connect();
       auto t = Clock::now();
       // The peer stays open and the time-outs are a minute, so only kDrainMs ends the drain, and
       // disconnect then gives -1.
       EXPECT_EQ(p.client->disconnect(), -1);
       EXPECT_LT(MsSince(t), ViewerSocket::kDrainMs + 1000);
       EXPECT_FALSE(p.client->connected());
     }},
    {"disconnect reads what the peer still sends until it closes",
     [] {
       Pair p;
       p.Connect();
       p.Send("goodbye\r\n");
       std::thread closer([&] {
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
         p.server.reset();
       });
       // The 9 bytes of "goodbye\r\n" are read during the drain, and the peer's close makes
       // disconnect give 0.
       EXPECT_EQ(p.client->disconnect(), 0);
       EXPECT_EQ(p.client->bytesIn(), 9u);
       closer.join();
     }},
};

// Runs the rows in order, each under a trace with its text, so a failure names its row.
TEST(ViewerSocket, DiffersFromTheProxySocketAsDesigned) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    row.check();
  }
}

}  // namespace
