// TNEF record walk: signature, legacy key, then records of level,
// attribute id, length, value and checksum, all little-endian.
#include "tnefreader.h"

#include <algorithm>
#include <array>

namespace {

// Builds the value from the highest byte down, so the bytes 78 9F 3E 22 give 0x223E9F78. A short
// read at the end of the file answers false and leaves value as it was. bytes must not exceed 4,
// the size of the array.
bool ReadLe(FILE* f, size_t bytes, uint32_t& value) {
  std::array<unsigned char, 4> b{};
  if (fread(b.data(), 1, bytes, f) != bytes) return false;
  value = 0;
  for (size_t i = bytes; i-- > 0;) value = value << 8 | b[i];
  return true;
}

}  // namespace

// A data record that comes before its title is remembered by position and length (pending) and
// handed on once the title arrives. A data record that comes after its title is handed on at once.
// Each new attachment record drops both the title and any pending data.
TnefReader::Outcome TnefReader::Walk(FILE* file, const ComponentFn& onComponent) {
  if (fseeko(file, 0, SEEK_SET) != 0) return Outcome::NotTnef;
  uint32_t value = 0;
  if (!ReadLe(file, 4, value) || value != kSignature) return Outcome::NotTnef;
  if (!ReadLe(file, 2, value)) return Outcome::Cut;  // the legacy key

  std::string title;
  bool titleKnown = false;
  bool pending = false;
  off_t pendingAt = 0;
  uint64_t pendingLength = 0;
  for (;;) {
    int level = getc(file);
    // A level byte of 0, or the end of the file, ends the walk as Complete.
    if (level == EOF || level == 0) return Outcome::Complete;
    uint32_t id = 0;
    if (!ReadLe(file, 4, id)) return Outcome::Cut;
    // A record with id 0 is skipped without reading a length or checksum; the next byte is read as
    // a new level.
    if (id == 0) continue;
    if (id == kAttachRendData) {
      title.clear();
      titleKnown = false;
      pending = false;
    }
    uint32_t length = 0;
    if (!ReadLe(file, 4, length)) return Outcome::Cut;
    off_t valueAt = ftello(file);
    if (valueAt < 0) return Outcome::Cut;
    // Worked out before the callback runs, so the walk goes on at the record's end wherever the
    // callback leaves the position.
    off_t next = valueAt + static_cast<off_t>(length);
    if (id == kAttachData) {
      if (titleKnown) {
        onComponent(file, length, title);
        title.clear();
        titleKnown = false;
      } else {
        pending = true;
        pendingAt = valueAt;
        pendingLength = length;
      }
    } else if (id == kAttachTitle) {
      std::array<char, kMaxTitle> buf{};
      // At most kMaxTitle bytes are kept. The rest of a longer value is passed over by the seek to
      // next below.
      size_t got = fread(buf.data(), 1, std::min<size_t>(length, buf.size()), file);
      title.assign(buf.data(), got);
      size_t nul = title.find('\0');
      if (nul != std::string::npos) title.resize(nul);
      titleKnown = true;
      if (pending) {
        // Goes back to the remembered data. If that seek fails, the component is dropped. The seek
        // to next then returns to the end of the title record.
        if (fseeko(file, pendingAt, SEEK_SET) == 0) onComponent(file, pendingLength, title);
        pending = false;
        title.clear();
        titleKnown = false;
      }
    }
    // A seek beyond the end of the file can succeed; the checksum read that follows then fails,
    // and the walk ends as Cut.
    if (fseeko(file, next, SEEK_SET) != 0) return Outcome::Cut;
    if (!ReadLe(file, 2, value)) return Outcome::Cut;  // the checksum, not checked
  }
}

// With to null the bytes are only counted. A short read (end of file or read error) stops the
// copy, so copied may be less than length.
int64_t CopyBounded(FILE* from, uint64_t length, FILE* to) {
  std::array<char, 64 * 1024> buf;
  int64_t copied = 0;
  while (length > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(length, buf.size()));
    size_t got = fread(buf.data(), 1, want, from);
    if (got == 0) break;
    if (to && fwrite(buf.data(), 1, got, to) != got) return -1;
    copied += static_cast<int64_t>(got);
    length -= got;
    if (got < want) break;
  }
  return copied;
}

bool TnefReader::BeginsTnef(const std::string& bytes) {
  if (bytes.size() < 4) return false;
  uint32_t value = 0;
  // The first four bytes are read as a little-endian number, as ReadLe does.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
  return value == kSignature;
}
