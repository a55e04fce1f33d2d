// SelectionText: cleaning a row's bytes as the view draws them and
// gathering the selected rows from the file.
#include "selectiontext.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <sys/mman.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "shownlog.h"

namespace {

// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool IsUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int more;
    unsigned cp;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (end - p <= more) return false;
    for (int i = 1; i <= more; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if ((more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    p += more + 1;
  }
  return true;
}

// The byte offset after `chars` characters of UTF-8 text (its end when it
// has fewer).
size_t OffsetOfColumn(std::string_view text, size_t chars) {
  size_t at = 0;
  for (size_t n = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (n++ == chars) return at;
  }
  return text.size();
}

// The first byte at or after `from` that is a control byte or not ASCII
// (a signed compare below 0x20 finds both), 16 at a time.
size_t NextSpecial(std::string_view bytes, size_t from) {
  size_t i = from;
#if defined(__SSE2__)
  const __m128i limit = _mm_set1_epi8(0x20);
  for (; i + 16 <= bytes.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, limit)));
    if (mask) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  for (; i < bytes.size(); ++i)
    if (static_cast<signed char>(bytes[i]) < 0x20) return i;
  return bytes.size();
}

}  // namespace

namespace {

constexpr size_t kHugePage = 2 << 20;

size_t HugeRounded(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* AllocateText(size_t bytes) {
  if (bytes < kHugePage) return ::operator new(bytes);
  // A mapping a huge page longer than asked, trimmed to start on a huge
  // page boundary.
  const size_t length = HugeRounded(bytes);
  void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  auto* base = static_cast<char*>(raw);
  const auto address = reinterpret_cast<uintptr_t>(base);
  const size_t head = (kHugePage - address % kHugePage) % kHugePage;
  if (head) ::munmap(base, head);
  if (kHugePage - head) ::munmap(base + head + length, kHugePage - head);
  ::madvise(base + head, length, MADV_HUGEPAGE);
  return base + head;
}

void FreeText(void* block, size_t bytes) {
  if (bytes < kHugePage) {
    ::operator delete(block);
    return;
  }
  ::munmap(block, HugeRounded(bytes));
}

void AppendShownText(std::string_view bytes, CopyText& out) {
  bool ascii = true;
  const size_t start = out.size();
  for (size_t i = 0; i < bytes.size();) {
    const size_t special = NextSpecial(bytes, i);
    out.append(bytes.data() + i, special - i);
    if (special == bytes.size()) break;
    const auto u = static_cast<unsigned char>(bytes[special]);
    if (u >= 0x80) ascii = false;
    out += u == '\t' ? ' ' : (u < 0x20 ? '.' : static_cast<char>(u));
    i = special + 1;
  }
  if (ascii || IsUtf8(std::string_view(out).substr(start))) return;
  // Not UTF-8: each byte is a Latin-1 character.
  CopyText latin(out, start);
  out.resize(start);
  for (char c : latin) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
}

bool SelectionText(const ShownLog& log, TextPosition from, TextPosition to, CopyText& out,
                   WorkProgress& progress) {
  out.clear();
  const size_t rows = log.RowCount();
  if (rows == 0 || from.row >= rows) return true;
  to.row = std::min(to.row, rows - 1);
  const LogFile& file = log.file();
  // The size beforehand: each row's bytes and a line end.
  uint64_t size = 0;
  for (size_t row = from.row; row <= to.row; ++row) {
    const size_t line = log.LineOfRow(row);
    size += file.LineEnd(line) - file.LineStart(line) + 1;
  }
  out.reserve(static_cast<size_t>(size));
  progress.total = size - (to.row - from.row + 1);
  std::string chunk;
  uint64_t chunkFrom = 0, chunkTo = 0;
  CopyText rowText;
  for (size_t row = from.row; row <= to.row; ++row) {
    if (progress.cancel.load(std::memory_order_relaxed)) {
      out.clear();
      out.shrink_to_fit();
      return false;
    }
    const size_t line = log.LineOfRow(row);
    const uint64_t start = file.LineStart(line), end = file.LineEnd(line);
    if (start < chunkFrom || end > chunkTo) {
      // The lines from this one on, up to a chunk (at least this line).
      chunkFrom = start;
      chunkTo = std::max(end, std::min<uint64_t>(file.IndexedBytes(), start + LogFile::kReadChunk));
      size_t last = file.index().LineAt(chunkTo - 1);
      if (file.LineEnd(last) > chunkTo && last > line) --last;
      chunkTo = file.LineEnd(std::max(last, line));
      if (!file.Read(chunkFrom, chunkTo, chunk)) {
        out.clear();
        return false;
      }
      progress.done += chunkTo - chunkFrom;
    }
    std::string_view bytes(chunk.data() + (start - chunkFrom), static_cast<size_t>(end - start));
    if (!bytes.empty() && bytes.back() == '\n') bytes.remove_suffix(1);
    if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
    if (row != from.row && row != to.row) {
      AppendShownText(bytes, out);
    } else {
      rowText.clear();
      AppendShownText(bytes, rowText);
      const size_t a = row == from.row ? OffsetOfColumn(rowText, from.column) : 0;
      const size_t b = row == to.row ? OffsetOfColumn(rowText, to.column) : rowText.size();
      if (b > a) out.append(rowText, a, b - a);
    }
    if (row != to.row) out += "\r\n";
  }
  return true;
}
