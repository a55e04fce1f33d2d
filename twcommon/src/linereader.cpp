// Whole-line reads from stdio streams.
#include "linereader.h"

#include <sys/types.h>

#include <cstdlib>

namespace tw {

LineReader::~LineReader() { std::free(buf_); }

bool LineReader::Next(std::string& line) {
  ssize_t n = ::getline(&buf_, &cap_, file_);
  if (n <= 0) return false;
  line.assign(buf_, static_cast<size_t>(n));
  return true;
}

}  // namespace tw
