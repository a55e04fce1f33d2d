// The record walk of a TNEF stream (the Transport Neutral Encapsulation
// Format): finds each attached file's title and data, whichever comes
// first, and hands them on. Lengths from the stream never size a buffer
// and never carry a read past the end of the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

class TnefReader {
 public:
  static constexpr uint32_t kSignature = 0x223E9F78;
  static constexpr uint32_t kAttachRendData = 0x00069002;  // a new attachment begins
  static constexpr uint32_t kAttachTitle = 0x00018010;     // its file name, NUL-ended
  static constexpr uint32_t kAttachData = 0x0006800F;      // its bytes
  // The longest title kept; the rest of a longer value is skipped.
  static constexpr size_t kMaxTitle = 259;

  enum class Outcome {
    NotTnef,   // no TNEF signature
    Complete,  // read to its end (a level 0 record or the end of the file)
    Cut,       // a record, value or checksum cut short by the end of the file
  };

  // Called once per attachment with the file positioned at its data, the
  // length its record gives (fewer bytes may be left) and its title as the
  // stream holds it (not yet safe as a file name). The walk goes on where
  // the record ends, wherever the callback left the position.
  using ComponentFn = std::function<void(FILE* file, uint64_t length, const std::string& title)>;

  // True when bytes begin with the TNEF signature (Walk would not answer
  // NotTnef at once).
  static bool BeginsTnef(const std::string& bytes);

  // Walks the stream of file from its start.
  static Outcome Walk(FILE* file, const ComponentFn& onComponent);
};

// Copies at most length bytes from from's position to to; stops early at
// the end of from. Answers the number of bytes copied, or -1 when to could
// not be written.
int64_t CopyBounded(FILE* from, uint64_t length, FILE* to);
