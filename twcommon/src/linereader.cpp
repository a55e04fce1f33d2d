// Whole-line reads from stdio streams.
#include "linereader.h"

#include <sys/types.h>

#include <cstdlib>

namespace tw {

LineReader::~LineReader() { std::free(m_buf); }

bool LineReader::Next(std::string& line) {
  ssize_t n = ::getline(&m_buf, &m_cap, m_file);
  if (n <= 0) return false;
  line.assign(m_buf, static_cast<size_t>(n));
  return true;
}

}  // namespace tw
