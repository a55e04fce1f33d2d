// The listen-port check: a port another socket listens on is in use
// (whether or not that socket set SO_REUSEADDR), a free port is free, one
// that only closed connections still hold is free for hmpro's listener, a
// port below 1024 for an ordinary user has its own message, texts like
// "abc", "0" and "70000" are no port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "platform/fsops.h"
#include "portcheck.h"
#include "testsupport.h"

namespace {

// A listening socket on a loopback port (or all addresses).
tw::UniqueFd Listen(int port, bool reuse, bool any = false) {
  tw::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int on = reuse ? 1 : 0;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(any ? INADDR_ANY : INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), 4) != 0) return {};
  return fd;
}

// A free port in the spin box's range.
int FreePort() {
  for (;;) {
    int port = hmtest::FreeLoopbackPort();
    if (port <= kHighestPort) return port;
  }
}

// The first port an ordinary user may bind.
int UnprivilegedStart() {
  std::ifstream in("/proc/sys/net/ipv4/ip_unprivileged_port_start");
  int start = 1024;
  in >> start;
  return start;
}

}  // namespace

TEST(PortCheck, HeldAndFreePorts) {
  int port = FreePort();
  EXPECT_EQ(CheckPort(port), PortVerdict::Free);
  struct Case {
    const char* what;
    bool reuse, any;
  } cases[] = {
      {"a listener on 127.0.0.1", false, false},
      {"a listener on 127.0.0.1 with SO_REUSEADDR (as hmpro's)", true, false},
      {"a listener on all addresses", false, true},
  };
  for (const Case& c : cases) {
    tw::UniqueFd held = Listen(port, c.reuse, c.any);
    ASSERT_TRUE(held.valid()) << c.what;
    EXPECT_EQ(CheckPort(port), PortVerdict::InUse) << c.what;
    held.reset();
    EXPECT_EQ(CheckPort(port), PortVerdict::Free) << c.what << ", closed";
  }
}

TEST(PortCheck, ClosedConnectionsDoNotHoldThePort) {
  int port = FreePort();
  tw::UniqueFd listener = Listen(port, true);
  ASSERT_TRUE(listener.valid());
  tw::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  tw::UniqueFd served(::accept(listener.get(), nullptr, nullptr));
  ASSERT_TRUE(served.valid());
  // The server side closes first, as the proxy does after QUIT: its end
  // of the connection waits (TIME_WAIT) on the port.
  served.reset();
  char c;
  ASSERT_EQ(::read(client.get(), &c, 1), 0);
  client.reset();
  listener.reset();
  EXPECT_EQ(CheckPort(port), PortVerdict::Free);
}

TEST(PortCheck, PrivilegedPortForAnOrdinaryUser) {
  int start = UnprivilegedStart();
  if (::geteuid() == 0 || start <= 1) {
    // Root (or a system that lets everyone bind low ports) binds it: the
    // check then tells only whether it is in use.
    PortVerdict v = CheckPort(110);
    EXPECT_TRUE(v == PortVerdict::Free || v == PortVerdict::InUse);
  } else {
    EXPECT_EQ(CheckPort(start - 1), PortVerdict::NeedsPrivilege);
  }
  EXPECT_NE(std::string(PortMessage(PortVerdict::NeedsPrivilege)).find("below 1024"), std::string::npos);
}

TEST(PortCheck, MessagesAndCaption) {
  EXPECT_STREQ(PortMessage(PortVerdict::InUse), "Sorry, that port is in use, please try again");
  EXPECT_STREQ(kInvalidPortCaption, "Invalid Port");
  for (PortVerdict v : {PortVerdict::NeedsPrivilege, PortVerdict::OutOfRange, PortVerdict::Failed})
    EXPECT_GT(std::string(PortMessage(v)).size(), 20u);
  EXPECT_STREQ(PortMessage(PortVerdict::Free), "");
}

TEST(PortCheck, PortTexts) {
  struct Case {
    const char* text;
    bool ok;
    int port;
  } cases[] = {
      {"110", true, 110}, {" 1110 ", true, 1110}, {"1", true, 1}, {"32000", true, 32000},
      {"abc", false, 0},  {"0", false, 0},        {"70000", false, 0}, {"32001", false, 0},
      {"-5", false, 0},   {"", false, 0},         {"  ", false, 0},     {"12a", false, 0},
      {"99999999999999999999", false, 0},          {"1 2", false, 0},
  };
  for (const Case& c : cases) {
    int port = -1;
    EXPECT_EQ(ParsePortText(c.text, port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
  for (int bad : {0, -1, 32001, 70000}) EXPECT_EQ(CheckPort(bad), PortVerdict::OutOfRange) << bad;
}
