// ModalUnwind: the open modal windows, innermost last, and the stop's next
// step over them.
#include "modalunwind.h"

#include <algorithm>
#include <iterator>

// Each nested run of a window adds one more entry, so a window entered twice is listed twice, in
// order from outermost to innermost.
void ModalUnwind::Entered(const void* window) { m_open.push_back(window); }

void ModalUnwind::Exited(const void* window) {
  // Only the innermost entry of the window goes: the reverse search finds the last one, and
  // std::next(last).base() is the forward iterator to that same element.
  auto last = std::find(m_open.rbegin(), m_open.rend(), window);
  if (last != m_open.rend()) m_open.erase(std::next(last).base());
  // The window leaves m_ended only once its outermost run has returned, so NextAbove keeps
  // answering Wait until then.
  if (std::find(m_open.begin(), m_open.end(), window) == m_open.end())
    m_ended.erase(std::remove(m_ended.begin(), m_ended.end(), window), m_ended.end());
}

ModalUnwind::Step ModalUnwind::Next(const void*& window) { return NextAbove(nullptr, window); }

ModalUnwind::Step ModalUnwind::NextAbove(const void* keep, const void*& window) {
  if (m_open.empty() || (keep && m_open.back() == keep)) return Step::Done;
  window = m_open.back();
  // Already ended but still listed as running: the stop must wait rather than end it twice.
  if (std::find(m_ended.begin(), m_ended.end(), window) != m_ended.end()) return Step::Wait;
  m_ended.push_back(window);
  return Step::End;
}
