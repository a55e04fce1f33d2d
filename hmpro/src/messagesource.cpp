// MessageFileSource: the size of a message file that stands on its own.
#include "messagesource.h"

#include <sys/stat.h>

#include <cstdint>

int MessageFileSource::MessageSize() const {
  struct stat st {};
  if (::stat(m_path.c_str(), &st) != 0 || st.st_size > INT32_MAX) return 0;
  return static_cast<int>(st.st_size);
}
