// Numbered byte streams over an open file or a block of memory, read by
// the image loaders: a process-wide table of 256 slots, id = slot + 1,
// 0 when no slot was free. Memory streams know their length and never
// read past it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "twexport.h"

namespace tw {

// Slots of the stream table.
inline constexpr int kImageStreamSlots = 256;

// A stream over an open file descriptor (not closed by the stream); 0
// when the table is full or fd is negative.
TW_EXPORT int OpenFileStream(int fd);
// A stream over size bytes at start; 0 when the table is full or start
// is null.
TW_EXPORT int OpenMemoryStream(const uint8_t* start, size_t size);
// Frees the slot; unknown ids are ignored.
TW_EXPORT void CloseImageStream(int id);
// The last file read of this stream came up short.
TW_EXPORT bool ImageStreamFailed(int id);
// Bytes left from the current position to the end (memory: the block's
// end; file: its current size); 0 for an unknown id.
TW_EXPORT uint64_t ImageStreamRemaining(int id);

// Reads: true when every byte came (little-endian for the numbers).
TW_EXPORT bool ReadStreamByte(int id, uint8_t& out);
TW_EXPORT bool ReadStreamU16(int id, uint16_t& out);
TW_EXPORT bool ReadStreamU32(int id, uint32_t& out);
TW_EXPORT bool ReadStreamBlock(int id, void* out, size_t count);
// Memory: to start + offset (refused outside the block); file: a
// non-negative offset from the beginning, a negative one from the end.
TW_EXPORT bool SeekStream(int id, int64_t offset);

// Closes a stream when it goes out of scope.
class TW_EXPORT ImageStream {
 public:
  explicit ImageStream(int id) : m_id(id) {}
  ~ImageStream() { CloseImageStream(m_id); }
  ImageStream(const ImageStream&) = delete;
  ImageStream& operator=(const ImageStream&) = delete;
  int id() const { return m_id; }
  explicit operator bool() const { return m_id != 0; }

 private:
  int m_id;
};

}  // namespace tw
