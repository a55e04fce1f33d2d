// The line reader over stored messages and the small helpers the MIME
// part sources share.
#include <algorithm>
#include <cstring>

#include "chunk_internal.h"

namespace chunk_internal {

namespace {
constexpr size_t kBlockSize = 16 * 1024;
}

void SpoolReader::Seek(long offset) {
  // Inside what is buffered already: move there without reading again.
  if (offset >= bufOffset_ && offset <= bufOffset_ + static_cast<long>(end_) && !buf_.empty()) {
    begin_ = static_cast<size_t>(offset - bufOffset_);
    lineOffset_ = offset;
    return;
  }
  begin_ = end_ = 0;
  bufOffset_ = offset;
  lineOffset_ = offset;
  eof_ = fseek(stream_, offset, SEEK_SET) != 0;
}

bool SpoolReader::Fill() {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    bufOffset_ += static_cast<long>(begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (buf_.size() - end_ < kBlockSize) buf_.resize(std::max(buf_.size() * 2, end_ + kBlockSize));
  size_t n = fread(buf_.data() + end_, 1, buf_.size() - end_, stream_);
  if (n == 0) {
    eof_ = true;
    return false;
  }
  end_ += n;
  return true;
}

bool SpoolReader::Next(std::string_view& line) {
  size_t scanned = begin_;
  for (;;) {
    const void* lf = end_ > scanned ? std::memchr(buf_.data() + scanned, '\n', end_ - scanned) : nullptr;
    if (lf) {
      size_t stop = static_cast<size_t>(static_cast<const char*>(lf) - buf_.data()) + 1;
      line = std::string_view(buf_.data() + begin_, stop - begin_);
      lineOffset_ = Offset();
      begin_ = stop;
      return true;
    }
    size_t have = end_ - begin_;
    if (!Fill()) {
      if (begin_ == end_) return false;
      line = std::string_view(buf_.data() + begin_, end_ - begin_);
      lineOffset_ = Offset();
      begin_ = end_;
      return true;
    }
    scanned = begin_ + have;  // Fill moved the unread bytes to the front
  }
}

std::string ReadRange(FILE* stream, long from, long to) {
  std::string out;
  if (to <= from || fseek(stream, from, SEEK_SET) != 0) return out;
  out.resize(static_cast<size_t>(to - from));
  out.resize(fread(out.data(), 1, out.size(), stream));
  return out;
}

long EndOfFile(FILE* stream) {
  if (fseek(stream, 0, SEEK_END) != 0) return 0;
  long end = ftell(stream);
  return end < 0 ? 0 : end;
}

}  // namespace chunk_internal
