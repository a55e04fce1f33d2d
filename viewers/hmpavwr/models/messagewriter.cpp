// MessageWriter: copying an origin's bytes to a file in slices, with the
// errors and the "." line accounted for.
#include "messagewriter.h"

#include <cerrno>
#include <chrono>
#include <vector>

#include "messagesource.h"
#include "platform/fsops.h"

namespace avwr {

void MessageWriter::Start(int fd) {
  m_fd = fd;
  m_written = 0;
  m_tail.clear();
  // A negative fd fails from the start with EBADF, so WriteFrom returns true at once and Finish
  // returns false.
  m_failed = fd < 0;
  m_error = fd < 0 ? EBADF : 0;
}

bool MessageWriter::Write(const char* data, size_t size) {
  if (!tw::WriteAll(m_fd, data, size)) {
    // errno is read right after WriteAll fails, before any other call can change it.
    m_error = errno;
    m_failed = true;
    return false;
  }
  m_written += size;
  m_tail.append(data, size);
  // Only the last five bytes are kept, which is all MissingTerminator needs.
  if (m_tail.size() > 5) m_tail.erase(0, m_tail.size() - 5);
  return true;
}

bool MessageWriter::WriteFrom(MessageSource& from) {
  // After a failure, true means done, so the caller stops calling and Finish reports the failure.
  if (m_failed) return true;
  std::vector<char> buffer(kCopyPiece);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteSliceMs);
  for (;;) {
    int n = from.Read(buffer.data(), kCopyPiece);
    if (n < 0) {
      // The origin's own reason is used when it gave one, otherwise EIO.
      m_error = from.lastError() != 0 ? from.lastError() : EIO;
      m_failed = true;
      return true;
    }
    if (n == 0) return true;
    if (!Write(buffer.data(), static_cast<size_t>(n))) return true;
    // The deadline is checked only after each piece, so a call can run past it by one read and
    // write.
    if (std::chrono::steady_clock::now() >= end) return false;
  }
}

bool MessageWriter::Finish() {
  if (m_failed) return false;
  std::string ending = MissingTerminator(m_tail, m_written);
  // A failed write here sets m_failed, which the return reads.
  if (!ending.empty()) Write(ending.data(), ending.size());
  return !m_failed;
}

}  // namespace avwr
