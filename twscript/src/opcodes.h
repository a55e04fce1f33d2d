// The instruction set. Operands are slot numbers: I[] holds the integer
// variables, temporaries and constants, S[] the strings; jump operands are
// instruction indexes. "cost" of an instruction is the number of steps it
// charges against the run's step limit.
#pragma once

#include <cstdint>

namespace tws {

// ORDER OP: kOpNames in vm.cpp follows this enum.
enum class Op : uint16_t {
  MovI,     // A B      I[A] = I[B]
  MovS,     // A B      S[A] = S[B]
  Add,      // A B C    I[A] = I[B] + I[C]   (wrapping)
  Sub,      // A B C    I[A] = I[B] - I[C]
  Mul,      // A B C    I[A] = I[B] * I[C]
  Div,      // A B C    I[A] = I[B] / I[C]   (truncates; 0 divisor: run error)
  And,      // A B C    I[A] = I[B] & I[C]
  Or,       // A B C    I[A] = I[B] | I[C]
  Xor,      // A B C    I[A] = I[B] ^ I[C]
  Neg,      // A B      I[A] = -I[B]
  Not,      // A B      I[A] = ~I[B]
  EqI,      // A B C    I[A] = I[B] = I[C] ? -1 : 0
  NeI, LtI, GtI, LeI, GeI,
  EqS,      // A B C    I[A] = S[B] = S[C] ? -1 : 0   (byte-wise)
  NeS, LtS, GtS, LeS, GeS,
  In,       // A B C    I[A] = S[B] <> "" and S[B] occurs in S[C] ignoring case ? -1 : 0
  Cat,      // A B C    S[A] = S[B] + S[C]
  Str,      // A B      S[A] = decimal text of I[B]
  Val,      // A B      I[A] = S[B] read like atoi (saturating)
  Len,      // A B      I[A] = length of S[B]
  Upper,    // A B      S[A] = S[B] in upper case (ASCII)
  Lower,    // A B      S[A] = S[B] in lower case (ASCII)
  Trim,     // A B      S[A] = S[B] without blanks at both ends
  Left,     // A B C    S[A] = first I[C] bytes of S[B]
  Right,    // A B C    S[A] = last I[C] bytes of S[B]
  Mid,      // A B C D  S[A] = I[D] bytes of S[B] from position I[C] (1-based)
  InStr,    // A B C    I[A] = 1-based position of S[C] in S[B] ignoring case, or 0
  Min,      // A B C    I[A] = smaller of I[B], I[C]
  Max,      // A B C    I[A] = larger of I[B], I[C]
  Mod,      // A B C    I[A] = I[B] mod I[C]  (sign of I[B]; 0 divisor: run error)
  Jmp,      // A        pc = A
  Jz,       // A B      if I[B] = 0 then pc = A
  Jnz,      // A B      if I[B] <> 0 then pc = A
  JTrue,    // A B      if I[B] = -1 then pc = A
  ForPrep,  // A B C D  I[D] = 0: run error; v=I[B] outside (lim I[C], step I[D]): pc = A
  ForLoop,  // A B C D  I[B] += I[D]; still inside (lim I[C]) and no overflow: pc = A
  Gosub,    // A        push pc; pc = A
  Return,   //          pop pc; with nothing to pop, end the run
  Call,     // A        call site A (arguments, function, result slot)
  End,      //          end the run
  Count
};

struct Ins {
  Op op;
  uint16_t cost;
  int32_t a, b, c, d;
};

const char* OpName(Op op);

}  // namespace tws
