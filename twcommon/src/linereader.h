// Whole lines of an open file, however long, each with its own line end.
#pragma once

#include <cstdio>
#include <string>

#include "twexport.h"

namespace tw {

// Reads the lines of a stdio stream the caller owns. A line keeps its line
// end ("\n", "\r\n", or none for a last line without one); a CR alone does
// not end a line.
class TW_EXPORT LineReader {
 public:
  explicit LineReader(FILE* file) : m_file(file) {}
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line into line; false at the end of the file or on a read
  // error (ferror on the stream tells which).
  bool Next(std::string& line);

 private:
  FILE* m_file;
  char* m_buf = nullptr;
  size_t m_cap = 0;
};

}  // namespace tw
