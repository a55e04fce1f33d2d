// Compile and run errors. errors.cpp is the only place that writes error
// texts; everything else names the error and its place.
#pragma once

#include <cstdint>
#include <string>

namespace tws {

struct SourcePos {
  int32_t line = 1;
  int32_t start = 0;
  int32_t end = 0;
};

struct ErrorRecord {
  std::string text;
  SourcePos pos;
};

// Thrown inside the compiler only; ParseScript turns it into the record.
struct CompileError {
  ErrorRecord record;
};

// ORDER ERR: kErrorFormats in errors.cpp follows this enum.
enum class Err {
  SyntaxNear,        // token text
  SyntaxAtEol,
  SyntaxAtEof,
  UnknownFunction,   // name
  ArgCount,          // name, count
  IntExpected,
  StrExpected,
  NoValue,           // name
  LabelUndefined,    // name
  LabelTwice,        // name
  IfWithoutEndif,
  ElseWithoutIf,
  EndifWithoutIf,
  ForWithoutNext,
  NextWithoutFor,
  NextMismatch,      // next name, for name
  RepeatWithoutUntil,
  UntilWithoutRepeat,
  UnterminatedString,
  UnknownDirective,  // word
  GotoIntoLoop,
  GosubIntoLoop,
  UnknownName,       // name
  ConstantTwice,     // name
  NumberTooLarge,
  BlocksTooDeep,     // limit
  ExprTooDeep,       // limit
  ScriptTooLong,     // limit
  // run errors
  DivisionByZero,
  StepLimit,
  GosubTooDeep,
  StringTooLong,
  StepZero,
  NotCompiled,
  OutOfMemory,
  Count
};

// The error text; arguments as the enum comments say.
std::string ErrorText(Err err, const std::string& a = {}, const std::string& b = {});
std::string ErrorText(Err err, int n);
std::string ErrorText(Err err, const std::string& a, int n);

// Builds a CompileError at a position.
[[noreturn]] void ThrowCompile(const SourcePos& pos, std::string text);

// A token or name as it may appear in an error text: at most 32 bytes,
// control and non-ASCII bytes shown as '?'.
std::string Printable(std::string_view text);

}  // namespace tws
