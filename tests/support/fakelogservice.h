// A scripted remote log service on loopback for the log viewer's tests: it
// listens on 127.0.0.1, and each connection it takes runs the test's
// script on the service's thread with a FakeLogPeer (lines both ways, the
// call-back data connection from a chosen loopback address). Every line
// the client sends is kept, in order, for the test to look at.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hmtest {

class FakeLogPeer {
 public:
  FakeLogPeer(int fd, std::function<void(const std::string&)> keep, const std::atomic<bool>& stop)
      : m_fd(fd), m_keep(std::move(keep)), m_stop(stop) {}
  ~FakeLogPeer() {
    for (int d : m_data) ::close(d);
    ::close(m_fd);
  }
  FakeLogPeer(const FakeLogPeer&) = delete;
  FakeLogPeer& operator=(const FakeLogPeer&) = delete;

  bool Send(const std::string& bytes) { return SendOn(m_fd, bytes); }
  bool SendLine(const std::string& line) { return Send(line + "\r\n"); }
  // The client's next line (without CR LF), or none within ms or when the
  // client has closed.
  std::optional<std::string> ReadLine(int ms = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      size_t end = m_in.find("\r\n");
      if (end != std::string::npos) {
        std::string line = m_in.substr(0, end);
        m_in.erase(0, end + 2);
        m_keep(line);
        return line;
      }
      if (!Wait(m_fd, deadline)) return std::nullopt;
      char buf[1024];
      ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      m_in.append(buf, static_cast<size_t>(n));
    }
  }
  // True when the client closed the command connection within ms (what it
  // still sent is read and kept as lines).
  bool ClientClosed(int ms = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (!Wait(m_fd, deadline)) return false;
      char buf[1024];
      ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
      if (n <= 0) return true;
      m_in.append(buf, static_cast<size_t>(n));
      while (m_in.find("\r\n") != std::string::npos) ReadLine(0);
    }
  }
  // Connects to the client's port on 127.0.0.1 from the loopback address
  // from; the data connection's descriptor, or -1.
  int CallBack(int port, const char* from = "127.0.0.1") {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
      ::close(fd);
      return -1;
    }
    m_data.push_back(fd);
    return fd;
  }
  static bool SendOn(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // True when the peer of a data connection closed it within ms.
  static bool DataClosed(int fd, int ms = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[256];
      if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
    }
  }
  // Waits ms unless the service is being stopped; false when it is.
  bool Pause(int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (m_stop) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !m_stop;
  }
  // The client's port from a "SEND <name> <port>" line, or -1.
  static int SendPort(const std::string& line) {
    size_t blank = line.rfind(' ');
    return blank == std::string::npos ? -1 : std::atoi(line.c_str() + blank + 1);
  }

 private:
  bool Wait(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (m_stop) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      int slice = static_cast<int>(std::min<long long>(std::max<long long>(left.count(), 0), 50));
      pollfd p{fd, POLLIN, 0};
      int rc = ::poll(&p, 1, slice);
      if (rc > 0) return true;
      if (left.count() <= 0) return false;
    }
  }

  int m_fd;
  std::string m_in;
  std::vector<int> m_data;
  std::function<void(const std::string&)> m_keep;
  const std::atomic<bool>& m_stop;
};

class FakeLogService {
 public:
  using Script = std::function<void(FakeLogPeer&, int connection)>;

  // Listens on 127.0.0.1 (a port the system chooses) and runs script for
  // each connection, one after another, on its own thread.
  explicit FakeLogService(Script script) : m_script(std::move(script)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    socklen_t len = sizeof a;
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    ::listen(m_listener, 5);
    m_thread = std::thread([this] { Serve(); });
  }
  ~FakeLogService() {
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
  }
  FakeLogService(const FakeLogService&) = delete;
  FakeLogService& operator=(const FakeLogService&) = delete;

  int port() const { return m_port; }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }
  int connections() const { return m_connections; }

 private:
  void Serve() {
    while (!m_stop) {
      pollfd p{m_listener, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      FakeLogPeer peer(fd, [this](const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
      }, m_stop);
      m_script(peer, m_connections++);
    }
  }

  Script m_script;
  int m_listener = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
  std::thread m_thread;
};

}  // namespace hmtest
