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
  explicit Pop3Client(int timeoutMs = 15000) : m_sock(SOCK_STREAM, 0, timeoutMs, timeoutMs) {}
  bool Connect(int port) { return m_sock.connect("127.0.0.1", port) == 0; }
  void Send(const std::string& text) {
    try {
      m_sock.send(text.data(), static_cast<unsigned>(text.size()));
    } catch (int) {
      m_ok = false;
    }
  }
  // One line without its CR LF.
  std::string ReadLine() {
    std::string line;
    try {
      for (;;) {
        char c = m_sock.get();
        line += c;
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
          line.resize(line.size() - 2);
          return line;
        }
      }
    } catch (int code) {
      m_ok = false;
      m_error = code;
    }
    return line;
  }
  // Exactly n bytes (or fewer when the connection ends).
  std::string ReadBytes(size_t n) {
    std::string out;
    try {
      while (out.size() < n) out += m_sock.get();
    } catch (int code) {
      m_ok = false;
      m_error = code;
    }
    return out;
  }
  // Lines up to and including the "." line, each with its CR LF.
  std::string ReadMultiLine() {
    std::string out;
    for (;;) {
      std::string line = ReadLine();
      if (!m_ok) return out;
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
    ::shutdown(m_sock.handle(), SHUT_WR);
    try {
      m_sock.get();
      return false;
    } catch (int) {
      return true;
    }
  }
  bool ok() const { return m_ok; }
  int error() const { return m_error; }
  Socket& socket() { return m_sock; }

 private:
  Socket m_sock;
  bool m_ok = true;
  int m_error = 0;
};

// A private Dovecot POP3 server (tests/fixtures/start-dovecot.sh).
class DovecotServer {
 public:
  // env: e.g. {"MECHS=plain"}.
  explicit DovecotServer(std::vector<std::string> env = {}) : m_env(std::move(env)) {}
  ~DovecotServer() { Stop(); }
  DovecotServer(const DovecotServer&) = delete;
  DovecotServer& operator=(const DovecotServer&) = delete;

  // Before Start: a message in alice's maildir (text is stored as given).
  void AddMessage(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(m_dir.path() + "/mail/alice/new");
    WriteFile(m_dir.path() + "/mail/alice/new/" + name, text);
  }

  bool Start() {
    m_port = FreeLoopbackPort();
    std::string script = FixturePath("start-dovecot.sh");
    if (!m_proc.Start("/bin/sh", {"/bin/sh", script, m_dir.path(), std::to_string(m_port)}, m_env,
                     m_dir.path() + "/start.txt"))
      return false;
    return WaitUntil([&] {
      Pop3Client c(2000);
      return c.Connect(m_port) && c.ReadLine().rfind("+OK", 0) == 0;
    }, 20000);
  }

  void Stop() {
    if (!m_proc.running()) return;
    m_proc.Signal(SIGTERM);
    if (m_proc.Wait(10000) < 0) {
      m_proc.Signal(SIGKILL);
      m_proc.Wait(5000);
    }
  }

  int port() const { return m_port; }
  const std::string& dir() const { return m_dir.path(); }
  std::string Log() const { return ReadFile(m_dir.path() + "/dovecot.log"); }
  // Messages left in alice's maildir.
  size_t MessageCount() const {
    size_t n = 0;
    for (const char* sub : {"/mail/alice/new", "/mail/alice/cur"})
      if (std::filesystem::is_directory(m_dir.path() + sub))
        for (auto& e : std::filesystem::directory_iterator(m_dir.path() + sub)) n += e.is_regular_file();
    return n;
  }

 private:
  TempDir m_dir;
  std::vector<std::string> m_env;
  tw::ChildProcess m_proc;
  int m_port = 0;
};

// The scripted fake POP3 server; see tests/fixtures/fake_pop3.py.
class FakePop3 {
 public:
  ~FakePop3() { Stop(); }
  bool Start(const FakeScript& script, int connections = 1) { return Start(script.Json(), connections); }
  bool Start(const std::string& scriptJson, int connections = 1) {
    WriteFile(m_dir / "script.json", scriptJson);
    if (!m_proc.Start("/usr/bin/python3",
                     {"python3", FixturePath("fake_pop3.py"), m_dir / "script.json", m_dir / "port",
                      m_dir / "received.txt", std::to_string(connections)},
                     {}, m_dir / "out.txt"))
      return false;
    if (!WaitUntil([&] { return std::filesystem::exists(m_dir / "port"); })) return false;
    m_port = std::stoi(ReadFile(m_dir / "port"));
    return true;
  }
  void Stop() {
    if (!m_proc.running()) return;
    m_proc.Signal(SIGTERM);
    m_proc.Wait(5000);
  }
  // Waits for the server to end by itself (its script and connections
  // done); false when it is still running.
  bool Finished(int ms = 10000) { return m_proc.Wait(ms) >= 0; }
  int port() const { return m_port; }
  std::vector<std::string> Received() const {
    if (!std::filesystem::exists(m_dir / "received.txt")) return {};
    return ReadLines(m_dir / "received.txt");
  }
  std::string Output() const { return ReadFile(m_dir / "out.txt"); }

 private:
  TempDir m_dir;
  tw::ChildProcess m_proc;
  int m_port = 0;
};

}  // namespace hmtest
