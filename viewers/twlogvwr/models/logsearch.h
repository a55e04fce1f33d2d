// SearchLog: Find over the shown log with the filter's search: the bytes
// of the file are read a chunk at a time and sought with FindNoCase, so a
// text is found anywhere in a line however long, at the filter's speed.
// It runs off the window's thread (the window keeps the log unchanged
// meanwhile) and ends early when cancelled.
#pragma once

#include <string>

#include "logfind.h"
#include "workprogress.h"

class ShownLog;

enum class SearchEnd { Found, NotFound, Cancelled };

struct SearchResult {
  SearchEnd end = SearchEnd::NotFound;
  FindHit hit;  // when Found; column and length in bytes of the line
};

// From the caret at `from` (its column in bytes of the row's line): down,
// the first occurrence at or after it; up, the last that ends at least one
// byte before it. Past the last row the search goes on at row 0, before
// row 0 at the last row, until it is back where it began. Only whole
// occurrences within one shown row count.
SearchResult SearchLog(const ShownLog& log, const std::string& text, TextPosition from, FindDirection direction,
                       WorkProgress& progress);
