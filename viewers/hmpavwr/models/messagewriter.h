// MessageWriter: the writing side of a copy, shared by the sources: takes
// what the origin delivers in slices of time, notes read and write errors,
// and gives the message its "." line when the origin's bytes lack one (the
// cut last message of a day file), so a copy is whole or fails.
#pragma once

#include <cstdint>
#include <string>

namespace avwr {

class MessageSource;

// The time one WriteFrom call may take before it hands back.
inline constexpr int kWriteSliceMs = 250;
// One read from the origin.
inline constexpr int kCopyPiece = 64 * 1024;

class MessageWriter {
 public:
  // Starts a message written to fd (not owned).
  void Start(int fd);
  // As MessageSource::WriteFrom.
  bool WriteFrom(MessageSource& from);
  // Appends the "." line when missing. False when anything failed.
  bool Finish();
  bool failed() const { return m_failed; }
  // Why it failed (as MessageSource::lastError).
  int error() const { return m_error; }
  uint64_t written() const { return m_written; }

 private:
  bool Write(const char* data, size_t size);

  int m_fd = -1;
  uint64_t m_written = 0;
  std::string m_tail;  // the last five bytes written
  bool m_failed = false;
  int m_error = 0;
};

}  // namespace avwr
