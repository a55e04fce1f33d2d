// SelectionText: the text a Copy puts on the clipboard: the selected rows
// of the shown log as the view shows them (control bytes as ".", tabs as
// blanks, a row that is not UTF-8 read as Latin-1), whole however long,
// joined by CR LF, in UTF-8. It is built straight from the file a chunk of
// lines at a time into one string sized beforehand, so a selection of any
// size takes about its own size in memory; it may run off the window's
// thread and ends early when cancelled.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "logfind.h"
#include "workprogress.h"

class ShownLog;

// Blocks of 2 MB and more come straight from the system, in whole huge
// pages where it allows them (madvise): hundreds of MB of text then cost a
// few hundred page faults, not tens of thousands.
void* AllocateText(size_t bytes);
void FreeText(void* block, size_t bytes);

template <class T>
struct TextAllocator {
  using value_type = T;
  TextAllocator() = default;
  template <class U>
  TextAllocator(const TextAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(AllocateText(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { FreeText(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const TextAllocator<U>&) const { return true; }
};

// The text of a Copy.
using CopyText = std::basic_string<char, std::char_traits<char>, TextAllocator<char>>;

// A row's bytes as the view shows them, in UTF-8, appended to out.
void AppendShownText(std::string_view bytes, CopyText& out);

// The text from `from` to `to` (columns in characters of the shown row
// text; to after from). False when cancelled (out is then empty) or the
// file could not be read.
bool SelectionText(const ShownLog& log, TextPosition from, TextPosition to, CopyText& out,
                   WorkProgress& progress);
