// SelectionText: the text a Copy puts on the clipboard: the selected rows
// of the shown log as the view shows them (control bytes as ".", tabs as
// blanks, a row that is not UTF-8 read as Latin-1), whole however long,
// joined by CR LF, in UTF-8. It is built straight from the file a chunk of
// lines at a time into one string sized beforehand, so a selection of any
// size takes about its own size in memory; it may run off the window's
// thread and ends early when cancelled.
#pragma once

#include <string>
#include <string_view>

#include "logfind.h"
#include "workprogress.h"

class ShownLog;

// A row's bytes as the view shows them, in UTF-8, appended to out.
void AppendShownText(std::string_view bytes, std::string& out);

// The text from `from` to `to` (columns in characters of the shown row
// text; to after from). False when cancelled (out is then empty) or the
// file could not be read.
bool SelectionText(const ShownLog& log, TextPosition from, TextPosition to, std::string& out,
                   WorkProgress& progress);
