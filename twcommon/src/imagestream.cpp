// The image stream table: 256 numbered streams over files or memory.
#include "imagestream.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {
namespace {

// A File slot keeps its position in the descriptor's own offset. pos is used only by Memory slots.
enum class StreamKind { Free, File, Memory };

struct StreamSlot {
  StreamKind kind = StreamKind::Free;
  int fd = -1;
  const uint8_t* start = nullptr;
  size_t size = 0;
  size_t pos = 0;
};

// The table and the id of the stream whose last file read came up short.
// A slot is taken and given back under the mutex; its reads belong to the
// one caller that opened it.
std::mutex gTableMutex;
StreamSlot gSlots[kImageStreamSlots];
// 0 means that no stream has failed.
std::atomic<int> gFailedId{0};

// Ids run from 1 to kImageStreamSlots, so 0 never names a stream; a free slot gives null.
StreamSlot* SlotOf(int id) {
  if (id < 1 || id > kImageStreamSlots) return nullptr;
  StreamSlot* s = &gSlots[id - 1];
  return s->kind == StreamKind::Free ? nullptr : s;
}

// Takes the lowest free slot and gives its index plus one, or 0 when every slot is taken.
int TakeSlot(const StreamSlot& init) {
  std::lock_guard<std::mutex> lock(gTableMutex);
  for (int i = 0; i < kImageStreamSlots; ++i)
    if (gSlots[i].kind == StreamKind::Free) {
      gSlots[i] = init;
      return i + 1;
    }
  return 0;
}

}  // namespace

int OpenFileStream(int fd) {
  if (fd < 0) return 0;
  StreamSlot s;
  s.kind = StreamKind::File;
  s.fd = fd;
  return TakeSlot(s);
}

int OpenMemoryStream(const uint8_t* start, size_t size) {
  if (start == nullptr) return 0;
  StreamSlot s;
  s.kind = StreamKind::Memory;
  s.start = start;
  s.size = size;
  return TakeSlot(s);
}

void CloseImageStream(int id) {
  std::lock_guard<std::mutex> lock(gTableMutex);
  // Clearing the slot does not close its descriptor.
  if (StreamSlot* s = SlotOf(id)) *s = StreamSlot{};
  int expected = id;
  // Clears the failure mark only when it names this stream, so another stream's failure stays
  // visible.
  gFailedId.compare_exchange_strong(expected, 0);
}

bool ImageStreamFailed(int id) { return id != 0 && gFailedId.load() == id; }

uint64_t ImageStreamRemaining(int id) {
  StreamSlot* s = SlotOf(id);
  if (s == nullptr) return 0;
  if (s->kind == StreamKind::Memory) return s->size - s->pos;
  struct stat st;
  if (fstat(s->fd, &st) != 0) return 0;
  off_t here = lseek(s->fd, 0, SEEK_CUR);
  // A position past the end of the file gives 0, as does a stat or seek error.
  if (here < 0 || here > st.st_size) return 0;
  return static_cast<uint64_t>(st.st_size - here);
}

bool ReadStreamBlock(int id, void* out, size_t count) {
  StreamSlot* s = SlotOf(id);
  if (s == nullptr) return false;
  if (s->kind == StreamKind::Memory) {
    // A memory read is all or nothing: when it is short, pos does not move.
    if (count > s->size - s->pos) return false;
    if (count) std::memcpy(out, s->start + s->pos, count);
    s->pos += count;
    return true;
  }
  size_t done = 0;
  auto* p = static_cast<uint8_t*>(out);
  while (done < count) {
    ssize_t n = read(s->fd, p + done, count - done);
    // A read cut off by a signal is tried again; 0 bytes means end of file. Bytes already read
    // stay consumed even when the block comes up short.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done < count) {
    gFailedId.store(id);
    return false;
  }
  // Any successful file read, of any stream, clears the mark, so ImageStreamFailed reports only
  // the most recent file read.
  gFailedId.store(0);
  return true;
}

bool ReadStreamByte(int id, uint8_t& out) { return ReadStreamBlock(id, &out, 1); }

bool ReadStreamU16(int id, uint16_t& out) {
  uint8_t b[2];
  if (!ReadStreamBlock(id, b, 2)) return false;
  // Little-endian: the bytes 0x34 0x12 give 0x1234.
  out = static_cast<uint16_t>(b[0] | b[1] << 8);
  return true;
}

bool ReadStreamU32(int id, uint32_t& out) {
  uint8_t b[4];
  if (!ReadStreamBlock(id, b, 4)) return false;
  out = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

bool SeekStream(int id, int64_t offset) {
  StreamSlot* s = SlotOf(id);
  if (s == nullptr) return false;
  if (s->kind == StreamKind::Memory) {
    if (offset < 0 || static_cast<uint64_t>(offset) > s->size) return false;
    s->pos = static_cast<size_t>(offset);
    return true;
  }
  // A negative offset counts back from the end of a file (-4 is 4 bytes before the end), while a
  // memory stream refuses one.
  return lseek(s->fd, offset, offset < 0 ? SEEK_END : SEEK_SET) >= 0;
}

}  // namespace tw
