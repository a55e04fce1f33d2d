// Test helpers: scratch folders, environment overrides, helper program and
// fixture paths, and reading and writing whole files.
#include "testsupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <mutex>
#include <ctime>
#include <random>
#include <stdexcept>

#include "platform/fsops.h"

namespace hmtest {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/hmtest-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  m_path = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name) {
  if (const char* old = getenv(name)) {
    m_had = true;
    m_old = old;
  }
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (m_had)
    setenv(m_name.c_str(), m_old.c_str(), 1);
  else
    unsetenv(m_name.c_str());
}

std::string BinPath(const std::string& name) { return std::string(HM_BIN_DIR) + "/" + name; }

std::string FixturePath(const std::string& name) {
  return std::string(HM_FIXTURES_DIR) + "/" + name;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::string data = ReadFile(path);
  size_t start = 0;
  while (start < data.size()) {
    size_t nl = data.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(data.substr(start));
      break;
    }
    lines.push_back(data.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(path, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFolderFiles(const std::string& path) {
  std::string text;
  for (const auto& name : ListDir(path)) text += ReadFile(path + "/" + name);
  return text;
}

namespace {

// Binds a loopback socket to port (0: any); the port it got, or 0.
int BindLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  int got = 0;
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    got = ntohs(a.sin_port);
  ::close(fd);
  return got;
}

// The low end of the kernel's range for the local ports of outgoing
// connections (32768 unless changed).
int EphemeralPortsStart() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return range >> low ? low : 32768;
}

}  // namespace

int FreeLoopbackPort() {
  // A port the kernel hands out is one of those it also gives every
  // outgoing connection: with many tests connecting at once, another
  // connection can take it before the program under test binds it. Ports
  // below that range are only ever taken by a bind, so one is chosen
  // there at random, unless the range leaves too few.
  const int start = 10000;
  const int end = EphemeralPortsStart();
  // A port is handed out once per process: a test may ask for several
  // before binding any.
  static std::mutex mutex;
  static std::set<int> handedOut;
  static std::mt19937 random(static_cast<unsigned>(::getpid()) * 2654435761u ^ static_cast<unsigned>(::time(nullptr)));
  std::lock_guard<std::mutex> lock(mutex);
  if (end - start >= 1000) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      int port = start + static_cast<int>(random() % static_cast<unsigned>(end - start));
      if (!handedOut.count(port) && BindLoopback(port) == port) {
        handedOut.insert(port);
        return port;
      }
    }
  }
  return BindLoopback(0);
}

bool WaitUntil(const std::function<bool()>& cond, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (cond()) return true;
    tw::SleepMs(10);
  }
  return cond();
}

bool InCI() {
  const char* ci = std::getenv("CI");
  return ci && *ci;
}

}  // namespace hmtest
