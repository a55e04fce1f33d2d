// The archive viewer's day-file walk on arbitrary bytes: the same messages
// whether the bytes come at once or in pieces, each inside the input and
// one after another, and the area date and message name formats.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "areatree.h"
#include "foldermessagesource.h"
#include "dayfilescan.h"

using namespace avwr;

namespace {

std::vector<ScannedMessage> Scan(const char* data, size_t size, size_t piece) {
  std::vector<ScannedMessage> out;
  MessageScanner scanner([&](const ScannedMessage& m) { out.push_back(m); });
  for (size_t at = 0; at < size; at += piece) scanner.Feed(data + at, size - at < piece ? size - at : piece);
  scanner.Finish();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(data[i]);
  const std::vector<ScannedMessage> whole = Scan(bytes.get(), size, size ? size : 1);
  uint64_t next = 0;
  for (const ScannedMessage& m : whole) {
    if (m.offset != next || m.length == 0 || m.offset + m.length > size) __builtin_trap();
    if (m.fields.from.size() > kMaxHeaderValue || m.fields.subject.size() > kMaxHeaderValue) __builtin_trap();
    next = m.offset + m.length;
  }
  if (next != size) __builtin_trap();
  const size_t piece = size ? 1 + data[0] % 7 : 1;
  const std::vector<ScannedMessage> pieces = Scan(bytes.get(), size, piece);
  if (pieces.size() != whole.size()) __builtin_trap();
  for (size_t i = 0; i < whole.size(); ++i)
    if (pieces[i].length != whole[i].length || !(pieces[i].fields == whole[i].fields) ||
        pieces[i].headersEnded != whole[i].headersEnded)
      __builtin_trap();

  // The same bytes as a file name and as formats (settings are outside
  // input too).
  const std::string text(bytes.get(), size);
  const size_t cut = text.find('\n');
  const std::string name = text.substr(0, cut), format = cut == std::string::npos ? "jq%02d%02d%02d" : text.substr(cut + 1);
  int y = 0, mo = 0, d = 0;
  if (ParseAreaDate(name, format, y, mo, d) && (mo < 1 || mo > 12 || d < 1 || d > 31)) __builtin_trap();
  std::string fileName;
  if (FormatMessageName(format, 0xFFFFFu, fileName) && fileName.find('/') != std::string::npos) __builtin_trap();
  return 0;
}
