// A write failure on demand: the process's file-size limit lowered for a
// scope (SIGXFSZ ignored), so every write past that size fails with EFBIG,
// whoever runs the tests (root too).
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace avwrtest {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &m_old);
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lower = m_old;
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_oldHandler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit m_old {};
  void (*m_oldHandler)(int) = SIG_DFL;
};

}  // namespace avwrtest
