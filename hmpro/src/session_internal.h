// What the session's sources share and callers do not see.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

class Socket;

bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool EqualsNoCase(std::string_view a, std::string_view b);
// The next token split at " \t\r\n"; rest moves past it.
std::string_view NextToken(std::string_view& rest);
// atoi over a view: leading blanks, a sign, digits; 0 when none; clamped.
int AtoiC(std::string_view text);

struct FileCloser {
  FILE* file;
  ~FileCloser() {
    if (file) fclose(file);
  }
};

// Reads the lines of a multi-line answer in pieces as they come: a piece
// ends after an LF or at `max` bytes and keeps its bytes as sent (dot
// stuffing included). Throws the socket's int codes.
struct AnswerReader {
  Socket& socket;
  size_t max;
  bool lineStart = true;  // the next piece begins a line
  char last = '\n';
  // The next piece; true when it is the final "." line.
  bool Next(std::string& piece);
};

int KB(size_t bytes);
