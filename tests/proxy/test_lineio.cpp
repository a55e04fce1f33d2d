// Multi-line answers read in pieces: a piece ends after an LF or at its
// bound, keeps the bytes as sent, and only a "." line that begins a line
// ends the answer, however the bytes arrive.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lineio.h"
#include "socket.h"

namespace {

void WriteAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    ASSERT_GT(n, 0);
    at += static_cast<size_t>(n);
  }
}

TEST(AnswerReader, PiecesEndAtLineEndsOrTheBoundAndTheDotLineEndsTheAnswer) {
  const struct Case {
    const char* name;
    std::vector<std::string> sends;  // apart in time: one receive each
    size_t max;
    std::vector<std::string> pieces;  // the last one ends the answer
  } cases[] = {
      {"lines", {"Subject: a\r\n..dot\r\n\r\n.\r\n"}, 64, {"Subject: a\r\n", "..dot\r\n", "\r\n", ".\r\n"}},
      {"cut by the bound", {"abcdefgh\r\n.\r\n"}, 3, {"abc", "def", "gh\r", "\n", ".\r\n"}},
      {"a dot inside a line", {"x.\r\n.x\r\n.\r\n"}, 64, {"x.\r\n", ".x\r\n", ".\r\n"}},
      {"a line over two receives", {"hel", "lo\r\n.", "\r\n"}, 64, {"hello\r\n", ".\r\n"}},
      {"a line end over two receives", {"one\r", "\n.\r\n"}, 64, {"one\r\n", ".\r\n"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Socket socket;
    socket.socket(fds[0], true);
    socket.SetTimeout(5000, 5000);
    std::thread writer([&] {
      for (const std::string& bytes : k.sends) {
        WriteAll(fds[1], bytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
    });
    AnswerReader reader{socket, k.max};
    std::vector<std::string> pieces;
    std::string piece;
    for (bool end = false; !end && pieces.size() < 20;) {
      end = reader.Next(piece);
      pieces.push_back(piece);
    }
    writer.join();
    ::close(fds[1]);
    EXPECT_EQ(pieces, k.pieces);
  }
}

}  // namespace

// The pace of one answer: the allowance to begin, one second more for
// every floorBytesPerSec bytes, never more than the allowance ahead of
// the wait; the answer's own end holds as well.
TEST(ReadDeadline, WaitEndsByThePace) {
  struct Step {
    const char* what;
    uint64_t receivedBefore;  // bytes received since the last step
    uint64_t nowMs;
    uint64_t waitEnd;
    ReadDeadline::Struck bound;  // which bound that end is
  } steps[] = {
      {"nothing yet: the allowance", 0, 0, 1000, ReadDeadline::Struck::Pace},
      {"half a second's worth earns half a second", 500, 600, 1500, ReadDeadline::Struck::Pace},
      {"never more than the allowance ahead", 100000, 700, 1700, ReadDeadline::Struck::Pace},
      {"what was earned beyond it is gone", 0, 1200, 1700, ReadDeadline::Struck::Pace},
      {"a steady floor keeps it ahead", 1000, 1600, 2600, ReadDeadline::Struck::Pace},
      {"the answer's own end comes first", 100000, 4500, 5000, ReadDeadline::Struck::End},
  };
  ReadDeadline d;
  d.tickMs = [] { return uint64_t{0}; };
  d.endMs = 5000;
  d.floorBytesPerSec = 1000;
  d.allowanceMs = 1000;
  d.Start(0);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    d.Received(s.receivedBefore);
    EXPECT_EQ(d.WaitEnd(s.nowMs), s.waitEnd);
    d.Strike();
    EXPECT_EQ(d.struck, s.bound);
  }
  // Without a floor only the end holds.
  ReadDeadline plain;
  plain.endMs = 7000;
  plain.Start(0);
  EXPECT_EQ(plain.WaitEnd(6000), 7000u);
}
