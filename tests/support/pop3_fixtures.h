// POP3 peers for the proxy tests: a private Dovecot, the scripted fake
// server (tests/fixtures/fake_pop3.py), and a raw client that sees every
// byte of the replies.
#pragma once

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "fake_pop3_script.h"
#include "platform/fsops.h"
#include "platform/process.h"
#include "socket.h"
#include "testsupport.h"

namespace hmtest {

// The port a bound socket listens on.
inline int LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A raw POP3 client: lines come back without CR LF; Read* return "" with
// ok() false after an error.
class Pop3Client {
 public:
  explicit Pop3Client(int timeoutMs = 15000) : sock_(SOCK_STREAM, 0, timeoutMs, timeoutMs) {}
  bool Connect(int port) { return sock_.connect("127.0.0.1", port) == 0; }
  void Send(const std::string& text) {
    try {
      sock_.send(text.data(), static_cast<unsigned>(text.size()));
    } catch (int) {
      ok_ = false;
    }
  }
  // One line without its CR LF.
  std::string ReadLine() {
    std::string line;
    try {
      for (;;) {
        char c = sock_.get();
        line += c;
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
          line.resize(line.size() - 2);
          return line;
        }
      }
    } catch (int code) {
      ok_ = false;
      error_ = code;
    }
    return line;
  }
  // Exactly n bytes (or fewer when the connection ends).
  std::string ReadBytes(size_t n) {
    std::string out;
    try {
      while (out.size() < n) out += sock_.get();
    } catch (int code) {
      ok_ = false;
      error_ = code;
    }
    return out;
  }
  // Lines up to and including the "." line, each with its CR LF.
  std::string ReadMultiLine() {
    std::string out;
    for (;;) {
      std::string line = ReadLine();
      if (!ok_) return out;
      out += line + "\r\n";
      if (line == ".") return out;
    }
  }
  std::string Command(const std::string& line) {
    Send(line + "\r\n");
    return ReadLine();
  }
  // Ends our sending side and reads: true when the peer then closes.
  bool Closed() {
    ::shutdown(sock_.handle(), SHUT_WR);
    try {
      sock_.get();
      return false;
    } catch (int) {
      return true;
    }
  }
  bool ok() const { return ok_; }
  int error() const { return error_; }
  Socket& socket() { return sock_; }

 private:
  Socket sock_;
  bool ok_ = true;
  int error_ = 0;
};

// A private Dovecot POP3 server (tests/fixtures/start-dovecot.sh).
class DovecotServer {
 public:
  // env: e.g. {"MECHS=plain"}.
  explicit DovecotServer(std::vector<std::string> env = {}) : env_(std::move(env)) {}
  ~DovecotServer() { Stop(); }
  DovecotServer(const DovecotServer&) = delete;
  DovecotServer& operator=(const DovecotServer&) = delete;

  // Before Start: a message in alice's maildir (text is stored as given).
  void AddMessage(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(dir_.path() + "/mail/alice/new");
    WriteFile(dir_.path() + "/mail/alice/new/" + name, text);
  }

  bool Start() {
    port_ = FreeLoopbackPort();
    std::string script = FixturePath("start-dovecot.sh");
    if (!proc_.Start("/bin/sh", {"/bin/sh", script, dir_.path(), std::to_string(port_)}, env_,
                     dir_.path() + "/start.txt"))
      return false;
    return WaitUntil([&] {
      Pop3Client c(2000);
      return c.Connect(port_) && c.ReadLine().rfind("+OK", 0) == 0;
    }, 20000);
  }

  void Stop() {
    if (!proc_.running()) return;
    proc_.Signal(SIGTERM);
    if (proc_.Wait(10000) < 0) {
      proc_.Signal(SIGKILL);
      proc_.Wait(5000);
    }
  }

  int port() const { return port_; }
  const std::string& dir() const { return dir_.path(); }
  std::string Log() const { return ReadFile(dir_.path() + "/dovecot.log"); }
  // Messages left in alice's maildir.
  size_t MessageCount() const {
    size_t n = 0;
    for (const char* sub : {"/mail/alice/new", "/mail/alice/cur"})
      if (std::filesystem::is_directory(dir_.path() + sub))
        for (auto& e : std::filesystem::directory_iterator(dir_.path() + sub)) n += e.is_regular_file();
    return n;
  }

 private:
  TempDir dir_;
  std::vector<std::string> env_;
  tw::ChildProcess proc_;
  int port_ = 0;
};

// The scripted fake POP3 server; see tests/fixtures/fake_pop3.py.
class FakePop3 {
 public:
  ~FakePop3() { Stop(); }
  bool Start(const FakeScript& script, int connections = 1) { return Start(script.Json(), connections); }
  bool Start(const std::string& scriptJson, int connections = 1) {
    WriteFile(dir_ / "script.json", scriptJson);
    if (!proc_.Start("/usr/bin/python3",
                     {"python3", FixturePath("fake_pop3.py"), dir_ / "script.json", dir_ / "port",
                      dir_ / "received.txt", std::to_string(connections)},
                     {}, dir_ / "out.txt"))
      return false;
    if (!WaitUntil([&] { return std::filesystem::exists(dir_ / "port"); })) return false;
    port_ = std::stoi(ReadFile(dir_ / "port"));
    return true;
  }
  void Stop() {
    if (!proc_.running()) return;
    proc_.Signal(SIGTERM);
    proc_.Wait(5000);
  }
  // Waits for the server to end by itself (its script and connections
  // done); false when it is still running.
  bool Finished(int ms = 10000) { return proc_.Wait(ms) >= 0; }
  int port() const { return port_; }
  std::vector<std::string> Received() const {
    if (!std::filesystem::exists(dir_ / "received.txt")) return {};
    return ReadLines(dir_ / "received.txt");
  }
  std::string Output() const { return ReadFile(dir_ / "out.txt"); }

 private:
  TempDir dir_;
  tw::ChildProcess proc_;
  int port_ = 0;
};

}  // namespace hmtest
