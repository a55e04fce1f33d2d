// The error texts of the compiler and the interpreter, and the printable
// form of script text in them.
#include "errors.h"

#include <cstdio>
#include <iterator>
#include <string_view>

namespace tws {
namespace {

// ORDER ERR
constexpr const char* kErrorFormats[] = {
    "Syntax error near '%s'",
    "Syntax error at end of line",
    "Syntax error at end of text",
    "Unknown function '%s'",
    "'%s' takes %d argument(s)",
    "Type mismatch: integer expected",
    "Type mismatch: string expected",
    "'%s' gives no value",
    "Label '%s' not defined",
    "Label '%s' defined twice",
    "IF without ENDIF",
    "ELSE without IF",
    "ENDIF without IF",
    "FOR without NEXT",
    "NEXT without FOR",
    "NEXT %s does not match FOR %s",
    "REPEAT without UNTIL",
    "UNTIL without REPEAT",
    "Unterminated string",
    "Unknown directive '#%s'",
    "GOTO into a loop",
    "GOSUB into a loop",
    "Unknown name '%s'",
    "Constant '%s' defined twice",
    "Number too large",
    "Blocks nested too deeply (limit is %d)",
    "Expression nested too deeply (limit is %d)",
    "Script text too long (limit is %d bytes)",
    "Division by zero",
    "Step limit exceeded",
    "GOSUB nesting too deep",
    "String too long",
    "STEP must not be 0",
    "Script not compiled",
    "Out of memory",
};
// Fill indexes this table by the Err value, so the build stops here when a value is added to the
// enum without its format, or a format without its value.
static_assert(std::size(kErrorFormats) == size_t(Err::Count), "ORDER ERR");

// Fills "%s" and "%d" placeholders in order; the formats are ours, the
// arguments never act as formats.
std::string Fill(Err err, const std::string* s1, const std::string* s2, const int* n) {
  std::string out;
  std::string_view f = kErrorFormats[size_t(err)];
  const std::string* strs[2] = {s1, s2};
  int si = 0;
  // Placeholders are taken left to right: each "%s" takes the next of s1 and s2, and each "%d"
  // takes n. For example, ArgCount with a = "LEFT" and n = 2 gives "'LEFT' takes 2 argument(s)".
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '%' && i + 1 < f.size() && (f[i + 1] == 's' || f[i + 1] == 'd')) {
      if (f[i + 1] == 's') {
        // A null string argument, or a third "%s", writes nothing but still uses up a string
        // position. The second "%s" of NextMismatch therefore always gets s2.
        if (si < 2 && strs[si]) out += *strs[si];
        ++si;
      } else if (n) {
        out += std::to_string(*n);
      }
      ++i;
    } else {
      out += f[i];
    }
  }
  return out;
}

}  // namespace

// Formats without "%s" ignore the strings, so ErrorText(Err::DivisionByZero) gives the plain text.
std::string ErrorText(Err err, const std::string& a, const std::string& b) {
  return Fill(err, &a, &b, nullptr);
}
std::string ErrorText(Err err, int n) { return Fill(err, nullptr, nullptr, &n); }
// This is the overload for texts that hold both a name and a number, such as ArgCount, which has
// the function name and its argument count.
std::string ErrorText(Err err, const std::string& a, int n) { return Fill(err, &a, nullptr, &n); }

void ThrowCompile(const SourcePos& pos, std::string text) {
  throw CompileError{ErrorRecord{std::move(text), pos}};
}

std::string Printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text.substr(0, 32)) out += (c < 0x20 || c >= 0x7f) ? '?' : char(c);
  return out;
}

}  // namespace tws
