// CleanedCopy: the cleaned copy of a message under scan, held in memory
// and written to its file ("<spool>_vtmp") only when it will replace the
// spool file; a copy that outgrows kCleanedCopyMemoryLimit moves to that
// file at once and goes on there.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "platform/fsops.h"
#include "workfiles.h"

// Bytes of a cleaned copy held in memory at most.
inline constexpr off_t kCleanedCopyMemoryLimit = 16 << 20;

class CleanedCopy {
 public:
  // A copy that would be written to path. The stream is null when stdio
  // could not make one.
  explicit CleanedCopy(std::string path);
  ~CleanedCopy();
  CleanedCopy(const CleanedCopy&) = delete;
  CleanedCopy& operator=(const CleanedCopy&) = delete;

  // The stream the walk writes to: read, write and seek like a file.
  FILE* stream() const { return m_stream.get(); }
  const std::string& path() const { return m_path; }
  // True when the copy lies in its file already (it outgrew the memory).
  bool OnDisk() const { return m_fd.valid(); }
  // False when the file the copy moved to could not be made.
  bool Created() const { return !m_createFailed; }

  // Ends the stream and puts the copy in its file, flushed to disk (0600,
  // created exclusively, never through a link; a plain file left there by
  // an earlier scan is removed first). False (errno set) when it
  // could not be written whole; the file is then removed again.
  // createFailed tells a failed creation from a failed write.
  bool Commit(bool& createFailed);
  // Ends the stream; a file the copy moved to is removed.
  void Discard();

 private:
  static ssize_t CookieRead(void* cookie, char* buf, size_t size);
  static ssize_t CookieWrite(void* cookie, const char* buf, size_t size);
  static int CookieSeek(void* cookie, off64_t* offset, int whence);
  bool MoveToFile();
  bool CreateFile();

  std::string m_path;
  std::string m_bytes;  // the copy while in memory
  tw::UniqueFd m_fd;    // the file, once the copy moved there
  off_t m_position = 0;
  off_t m_size = 0;
  bool m_createFailed = false;
  bool m_created = false;  // the file is this copy's
  StdioFile m_stream;
};
