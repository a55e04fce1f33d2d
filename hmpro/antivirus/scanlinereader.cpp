// The virus scanner's line reader: CR LF lines whole, a CR LF followed by
// a LF or a lone CR taken into the same line, bare line ends cut by the
// message's line-end length.
#include "scanlinereader.h"

#include <cerrno>
#include <cstring>

namespace {

bool IsBreak(int c) { return c == '\r' || c == '\n'; }

}  // namespace

size_t ScanLineReader::CutAtBareLineEnd(std::string_view line, size_t firstBreak) {
  bool pairFirst = firstBreak != std::string::npos && line[firstBreak] == '\r' && firstBreak + 1 < line.size() &&
                   line[firstBreak + 1] == '\n';
  if (firstBreak == std::string::npos || pairFirst) return line.size();
  // A bare LF or a lone CR: the run of line-end characters from there,
  // cut to the line-end length, which only ever shrinks.
  size_t run = 0;
  while (firstBreak + run < line.size() && IsBreak(line[firstBreak + run])) ++run;
  size_t keep = static_cast<size_t>(m_lineEndLength);
  if (run <= keep) {
    keep = run;
    m_lineEndLength = static_cast<int>(run);
  }
  return firstBreak + keep;
}

int ScanLineReader::ReadLine(std::string& line) {
  if (m_inMemory) return ReadLineFromMemory(line);
  return ReadStreamLine(line, false);
}

int ScanLineReader::ReadStreamLine(std::string& line, bool keepZeros) {
  line.clear();
  if (ferror(m_in)) return -1;
  size_t consumed = 0;   // bytes taken from the input for this line
  size_t firstBreak = std::string::npos;
  int c;
  while ((c = getc_unlocked(m_in)) != EOF) {
    ++consumed;
    line.push_back(static_cast<char>(c));
    size_t n = line.size();
    if (IsBreak(c) && firstBreak == std::string::npos) firstBreak = n - 1;
    if (c == '\n' && n >= 2 && line[n - 2] == '\r') {
      // A CR LF pair ends the raw line; a LF behind it, or a CR not
      // followed by LF, belongs to it too.
      int e = getc_unlocked(m_in);
      if (e == '\n') {
        line.push_back('\n');
        ++consumed;
      } else if (e == '\r') {
        int f = getc_unlocked(m_in);
        if (f != '\n') {
          line.push_back('\r');
          ++consumed;
          if (f != EOF) ungetc(f, m_in);
        } else if (fseeko(m_in, -2, SEEK_CUR) != 0) {
          return -1;  // CR LF follows: it starts the next line
        }
      } else if (e != EOF) {
        ungetc(e, m_in);
      }
      break;
    }
    if (!IsBreak(c) && firstBreak != std::string::npos) {
      // The run of line-end characters that began with a bare LF or a
      // lone CR has ended: the line is cut inside it anyway.
      break;
    }
  }
  if (line.empty()) return ferror(m_in) ? -1 : 0;
  size_t length = CutAtBareLineEnd(line, firstBreak);
  if (consumed > length) {
    if (fseeko(m_in, -static_cast<off_t>(consumed - length), SEEK_CUR) != 0) return -1;
    line.resize(length);
  }
  if (!keepZeros) {
    for (char& ch : line) {
      if (ch == '\0') ch = ' ';
    }
  }
  return static_cast<int>(line.size());
}

size_t ScanLineReader::NextLineInMemory() {
  // The same steps as the stream's, over the bytes: what the stream reads
  // and puts back is a move of the position here. The line is always the
  // bytes from the position on, so only its length is worked out.
  const char* data = m_bytes.data();
  const size_t size = m_bytes.size();
  const size_t start = m_position;
  size_t p = start;
  // The text before the first line-end character comes in one piece.
  if (p < size) {
    const void* lf = std::memchr(data + p, '\n', size - p);
    size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - data) : size;
    const void* cr = std::memchr(data + p, '\r', end - p);
    p = cr ? static_cast<size_t>(static_cast<const char*>(cr) - data) : end;
  }
  size_t firstBreak = std::string::npos;
  while (p < size) {
    char c = data[p++];
    size_t n = p - start;
    if (IsBreak(c) && firstBreak == std::string::npos) firstBreak = n - 1;
    if (c == '\n' && n >= 2 && data[p - 2] == '\r') {
      if (p < size && data[p] == '\n') {
        ++p;
      } else if (p < size && data[p] == '\r' && !(p + 1 < size && data[p + 1] == '\n')) {
        ++p;
      }
      break;
    }
    if (!IsBreak(c) && firstBreak != std::string::npos) break;
  }
  if (p == start) return 0;
  size_t length = CutAtBareLineEnd(std::string_view(data + start, p - start), firstBreak);
  m_position = start + length;
  return length;
}

int ScanLineReader::ReadLineFromMemory(std::string& line) {
  const size_t start = m_position;
  const size_t length = NextLineInMemory();
  line.assign(m_bytes.data() + start, length);
  if (line.find('\0') != std::string::npos) {
    for (char& ch : line) {
      if (ch == '\0') ch = ' ';
    }
  }
  return static_cast<int>(line.size());
}

int ScanLineReader::ReadLineView(std::string_view& view, std::string& scratch) {
  if (m_inMemory) {
    const size_t start = m_position;
    const size_t length = NextLineInMemory();
    view = m_bytes.substr(start, length);
    if (!std::memchr(view.data(), '\0', view.size())) return static_cast<int>(length);
    // Zero bytes are read as blanks: the line is a copy then.
    scratch.assign(view);
    for (char& ch : scratch) {
      if (ch == '\0') ch = ' ';
    }
    view = scratch;
    return static_cast<int>(length);
  }
  int n = ReadLine(scratch);
  view = scratch;
  return n;
}

int ScanLineReader::ReadLineBytes(std::string_view& view, std::string& scratch) {
  if (m_inMemory) {
    const size_t start = m_position;
    const size_t length = NextLineInMemory();
    view = m_bytes.substr(start, length);
    return static_cast<int>(length);
  }
  int n = ReadStreamLine(scratch, true);
  view = scratch;
  return n;
}

bool ScanLineReader::NextLineMayContinue() const {
  const size_t p = m_position;
  const size_t size = m_bytes.size();
  if (p >= size) return false;
  const char c = m_bytes[p];
  if (c == ' ' || c == '\t' || c == '\0') return true;  // a zero byte is read as a blank
  // Reading the line would shrink the line-end length when its first line
  // end is a bare LF or a lone CR: it is then read (and put back) as ever.
  const char* data = m_bytes.data();
  const void* lf = std::memchr(data + p, '\n', size - p);
  const size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - data) : size;
  const void* cr = std::memchr(data + p, '\r', end - p);
  if (!cr) return lf != nullptr;
  const size_t at = static_cast<size_t>(static_cast<const char*>(cr) - data);
  return !(at + 1 < size && data[at + 1] == '\n');
}

int ScanLineReader::ReadHeaderLine(std::string& field) {
  int n = ReadLine(field);
  if (n < 1 || IsWhiteSpaceOnly(field)) return n;
  std::string next;
  for (;;) {
    // In memory, a line that cannot continue the field is not read only
    // to be put back.
    if (m_inMemory && !NextLineMayContinue()) return static_cast<int>(field.size());
    int64_t position = Tell();
    int m = ReadLine(next);
    if (m > 0 && !IsWhiteSpaceOnly(next) && (next[0] == ' ' || next[0] == '\t')) {
      field += next;
      continue;
    }
    if (position >= 0) Seek(position);
    return static_cast<int>(field.size());
  }
}

int ScanLineReader::ReadBlockLine(std::string& line, const DelimiterStack& delimiters) {
  int64_t position = Tell();
  int n = ReadLine(line);
  if (n <= 0) return n;
  bool ends = line == ".\r\n" || MatchDelimiter(line, delimiters) != DelimiterMatch::None;
  if (ends) {
    line.clear();
    return Seek(position) ? 0 : -1;
  }
  if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.erase(0, 1);
  return static_cast<int>(line.size());
}

int64_t ScanLineReader::Tell() const {
  if (m_inMemory) return static_cast<int64_t>(m_position);
  return static_cast<int64_t>(ftello(m_in));
}

bool ScanLineReader::Seek(int64_t position) {
  if (m_inMemory) {
    if (position < 0 || static_cast<uint64_t>(position) > m_bytes.size()) return false;
    m_position = static_cast<size_t>(position);
    return true;
  }
  return fseeko(m_in, static_cast<off_t>(position), SEEK_SET) == 0;
}

bool IsWhiteSpaceOnly(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

bool HasLineEnd(std::string_view line) {
  // Two memchr passes (find_first_of looks up each byte in the set).
  return std::memchr(line.data(), '\n', line.size()) || std::memchr(line.data(), '\r', line.size());
}

bool MayBeginBlock(std::string_view line) {
  return !line.empty() && (line[0] == 'b' || line[0] == 'B' || line[0] == '(');
}

DelimiterMatch MatchDelimiter(std::string_view line, const DelimiterStack& delimiters) {
  for (size_t i = delimiters.size(); i-- > 0;) {
    const std::string& d = delimiters[i];
    if (line.substr(0, d.size()) == d) return i + 1 == delimiters.size() ? DelimiterMatch::Own : DelimiterMatch::Outer;
  }
  return DelimiterMatch::None;
}
