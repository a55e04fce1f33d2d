// ScrollTopFor: where the view scrolls to show a hit.
#include "logfind.h"

size_t ScrollTopFor(size_t row, size_t top, size_t page) {
  if (row >= top && row < top + page) return top;
  size_t quarter = page / 4;
  return row > quarter ? row - quarter : 0;
}
