// The interpreter loop: each instruction, host function calls, text
// results freed once, and the step, text and GOSUB limits.
#include "vm.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

#include "scriptarg.h"

namespace tws {
namespace {

// ORDER OP
constexpr const char* kOpNames[] = {
    "MOVI", "MOVS", "ADD", "SUB", "MUL", "DIV", "AND", "OR", "XOR", "NEG", "NOT",
    "EQI", "NEI", "LTI", "GTI", "LEI", "GEI", "EQS", "NES", "LTS", "GTS", "LES", "GES",
    "IN", "CAT", "STR", "VAL", "LEN", "UPPER", "LOWER", "TRIM", "LEFT", "RIGHT", "MID",
    "INSTR", "MIN", "MAX", "MOD", "JMP", "JZ", "JNZ", "JTRUE", "FORPREP", "FORLOOP",
    "GOSUB", "RETURN", "CALL", "END"};
// The names are indexed by Op value, so they must follow the enum's order; the assertion catches
// only a change in count.
static_assert(std::size(kOpNames) == size_t(Op::Count), "ORDER OP");

// Keeps the low 32 bits: INT32_MAX + 1, computed as 2147483648 in 64 bits, wraps to -2147483648.
int32_t Wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
// True is -1 with all bits set, so And, Or and Not also act as logical operators on flags.
int32_t Flag(bool b) { return b ? -1 : 0; }
char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// 1-based position of needle in hay ignoring ASCII case, 0 when absent or
// when the needle is empty. Linear time (memmem) on lower-cased copies.
int32_t FindNoCase(std::string_view hay, std::string_view needle) {
  if (needle.empty() || needle.size() > hay.size()) return 0;
  std::string h(hay), n(needle);
  for (char& c : h) c = ToLower(c);
  for (char& c : n) c = ToLower(c);
  // Both copies are lower-cased so the byte search ignores ASCII case; the match offset plus one
  // is the 1-based position.
  const void* at = memmem(h.data(), h.size(), n.data(), n.size());
  return at ? int32_t(static_cast<const char*>(at) - h.data()) + 1 : 0;
}

// Leading blanks, an optional sign, digits; saturates at the int32 range.
int32_t ReadInteger(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  int64_t v = 0;
  // Clamping at 2^31 prevents overflow however many digits follow. It lets "-2147483648" reach
  // INT32_MIN while "2147483648" ends at INT32_MAX. "  -12ab" reads -12, and no digits reads 0.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > int64_t(1) << 31) v = int64_t(1) << 31;
  }
  if (neg) v = -v;
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// A host function's refusal of its call (FailScriptCall), for the run on
// this thread; cleared before every call.
thread_local bool tCallFailed = false;
thread_local std::string tCallFailure;

bool ForInside(int32_t v, int32_t lim, int32_t step) { return step > 0 ? v <= lim : v >= lim; }

// Frees a text result exactly once, on every path out of the call.
struct TextBlock {
  char* p;
  ScriptFreeFunction freeFn;
  ~TextBlock() {
    if (!p) return;
    if (freeFn) freeFn(p);
    else std::free(p);
  }
};

}  // namespace

// Only flags the refusal. Execute checks the flag after the host function returns and reports this
// text at the call; null text gives an empty message.
void FailCall(const char* text) {
  tCallFailed = true;
  tCallFailure = text ? text : "";
}

const char* OpName(Op op) { return kOpNames[size_t(op)]; }

void ResetState(const Program& prog, RunState& state) {
  state.ints = prog.intImage;
  // Equal sizes are taken to mean the slots already hold this program's constants, so only
  // variable slots are emptied. Any other size copies the whole image.
  if (state.strs.size() != prog.strImage.size()) {
    state.strs = prog.strImage;
  } else {
    for (int32_t slot : prog.strVarSlots) state.strs[size_t(slot)].clear();
  }
  state.gosubs.clear();
}

// Runs from instruction 0 until End or a top-level Return, giving true, or until an error fills
// err with its text and source position, giving false. State must already be sized for this
// program.
bool Execute(const Program& prog, RunState& state, const ScriptLimits& limits, ErrorRecord& err) {
  const Ins* code = prog.code.data();
  int32_t* I = state.ints.data();
  std::string* S = state.strs.data();
  const size_t maxStr = size_t(limits.maxStringBytes);
  // One budget covers instruction costs and text bytes. charge lowers it without checking, so an
  // overrun shows up at the next instruction that has a cost.
  int64_t budget = limits.maxSteps;
  size_t pc = 0;
  state.gosubs.clear();

  auto fail = [&](Err e) {
    err.text = ErrorText(e);
    err.pos = prog.pos[pc - 1];
    return false;
  };
  auto charge = [&](size_t bytes) { budget -= int64_t(bytes / size_t(kBytesPerStep)); };

  for (;;) {
    // pc moves on before the instruction runs, so jumps overwrite it, Gosub pushes the next index,
    // and errors use pc - 1.
    const Ins& in = code[pc++];
    if (in.cost) {
      budget -= in.cost;
      if (budget < 0) return fail(Err::StepLimit);
    }
    switch (in.op) {
      case Op::MovI: I[in.a] = I[in.b]; break;
      case Op::MovS:
        charge(S[in.b].size());
        S[in.a] = S[in.b];
        break;
      case Op::Add: I[in.a] = Wrap(int64_t(I[in.b]) + I[in.c]); break;
      case Op::Sub: I[in.a] = Wrap(int64_t(I[in.b]) - I[in.c]); break;
      case Op::Mul: I[in.a] = Wrap(int64_t(I[in.b]) * I[in.c]); break;
      case Op::Div:
        if (I[in.c] == 0) return fail(Err::DivisionByZero);
        // In 64 bits, INT32_MIN / -1 gives 2147483648, which Wrap turns into INT32_MIN instead of
        // overflowing. Division truncates, so -7 / 2 is -3.
        I[in.a] = Wrap(int64_t(I[in.b]) / I[in.c]);
        break;
      case Op::Mod:
        if (I[in.c] == 0) return fail(Err::DivisionByZero);
        // The remainder takes the dividend's sign: -7 MOD 2 is -1.
        I[in.a] = Wrap(int64_t(I[in.b]) % I[in.c]);
        break;
      case Op::And: I[in.a] = I[in.b] & I[in.c]; break;
      case Op::Or: I[in.a] = I[in.b] | I[in.c]; break;
      case Op::Xor: I[in.a] = I[in.b] ^ I[in.c]; break;
      case Op::Neg: I[in.a] = Wrap(-int64_t(I[in.b])); break;
      // Bitwise: it swaps -1 and 0, but turns 1 into -2.
      case Op::Not: I[in.a] = ~I[in.b]; break;
      case Op::EqI: I[in.a] = Flag(I[in.b] == I[in.c]); break;
      case Op::NeI: I[in.a] = Flag(I[in.b] != I[in.c]); break;
      case Op::LtI: I[in.a] = Flag(I[in.b] < I[in.c]); break;
      case Op::GtI: I[in.a] = Flag(I[in.b] > I[in.c]); break;
      case Op::LeI: I[in.a] = Flag(I[in.b] <= I[in.c]); break;
      case Op::GeI: I[in.a] = Flag(I[in.b] >= I[in.c]); break;
      case Op::EqS:
      case Op::NeS:
      case Op::LtS:
      case Op::GtS:
      case Op::LeS:
      case Op::GeS: {
        // The comparison is byte-wise and case-sensitive, unlike In and InStr; only the shorter
        // length is charged.
        charge(std::min(S[in.b].size(), S[in.c].size()));
        int c = S[in.b].compare(S[in.c]);
        bool r = false;
        switch (in.op) {
          case Op::EqS: r = c == 0; break;
          case Op::NeS: r = c != 0; break;
          case Op::LtS: r = c < 0; break;
          case Op::GtS: r = c > 0; break;
          case Op::LeS: r = c <= 0; break;
          default: r = c >= 0; break;
        }
        I[in.a] = Flag(r);
        break;
      }
      case Op::In:
        charge(S[in.b].size() + S[in.c].size());
        // b is the needle and c the haystack: "ab" in "xABy" is true, and an empty b is false.
        I[in.a] = Flag(FindNoCase(S[in.c], S[in.b]) > 0);
        break;
      case Op::InStr:
        charge(S[in.b].size() + S[in.c].size());
        I[in.a] = FindNoCase(S[in.b], S[in.c]);
        break;
      case Op::Cat: {
        size_t lb = S[in.b].size(), lc = S[in.c].size();
        // The length is checked before anything is built, so a failing Cat leaves the destination
        // as it was.
        if (lb + lc > maxStr) return fail(Err::StringTooLong);
        charge(lb + lc);
        // The destination may alias an operand. When it is c alone, b is inserted in front, since
        // assigning b first would overwrite c.
        if (in.a == in.b) {
          if (in.a == in.c) S[in.a].append(std::string(S[in.c]));
          else S[in.a].append(S[in.c]);
        } else if (in.a == in.c) {
          S[in.a].insert(0, S[in.b]);
        } else {
          S[in.a].reserve(lb + lc);
          S[in.a].assign(S[in.b]);
          S[in.a].append(S[in.c]);
        }
        break;
      }
      case Op::Str: S[in.a] = std::to_string(I[in.b]); break;
      case Op::Val:
        charge(S[in.b].size());
        I[in.a] = ReadInteger(S[in.b]);
        break;
      case Op::Len: I[in.a] = int32_t(S[in.b].size()); break;
      case Op::Upper:
      case Op::Lower:
        charge(S[in.b].size());
        if (in.a != in.b) S[in.a] = S[in.b];
        for (char& ch : S[in.a]) ch = in.op == Op::Upper ? ToUpper(ch) : ToLower(ch);
        break;
      case Op::Trim: {
        const std::string& s = S[in.b];
        size_t first = 0, last = s.size();
        while (first < last && IsBlank(s[first])) ++first;
        while (last > first && IsBlank(s[last - 1])) --last;
        charge(last - first);
        // "  ab \n" gives first 2 and last 4, so the result is "ab"; only the kept bytes are
        // charged.
        S[in.a].assign(s, first, last - first);
        break;
      }
      case Op::Left:
      case Op::Right: {
        size_t len = S[in.b].size();
        // A count of zero or less gives empty text, and a count past the length takes everything.
        // Right of "hello" by 3 starts at 2, giving "llo".
        size_t n = I[in.c] <= 0 ? 0 : std::min(len, size_t(I[in.c]));
        charge(n);
        S[in.a].assign(S[in.b], in.op == Op::Left ? 0 : len - n, n);
        break;
      }
      case Op::Mid: {
        int64_t len = int64_t(S[in.b].size());
        int64_t first = I[in.c], count = I[in.d];
        // Kept in 64 bits so first + count cannot overflow. "hello" from 0 for 3 gives last 2,
        // with first clipped to 1, so the result is "he".
        int64_t last = first + count - 1;
        first = std::max<int64_t>(first, 1);
        last = std::min(last, len);
        if (count <= 0 || first > last) {
          S[in.a].clear();
        } else {
          charge(size_t(last - first + 1));
          S[in.a].assign(S[in.b], size_t(first - 1), size_t(last - first + 1));
        }
        break;
      }
      case Op::Min: I[in.a] = std::min(I[in.b], I[in.c]); break;
      case Op::Max: I[in.a] = std::max(I[in.b], I[in.c]); break;
      case Op::Jmp: pc = size_t(in.a); break;
      case Op::Jz:
        if (I[in.b] == 0) pc = size_t(in.a);
        break;
      case Op::Jnz:
        if (I[in.b] != 0) pc = size_t(in.a);
        break;
      // Jumps only on exactly -1, so a value of 1 falls through, whereas Jnz jumps on any non-zero
      // value.
      case Op::JTrue:
        if (I[in.b] == -1) pc = size_t(in.a);
        break;
      case Op::ForPrep:
        // A zero step is refused, and a start already outside the limit jumps to a, skipping the
        // body.
        if (I[in.d] == 0) return fail(Err::StepZero);
        if (!ForInside(I[in.b], I[in.c], I[in.d])) pc = size_t(in.a);
        break;
      case Op::ForLoop: {
        // From INT32_MAX - 1 with step 5, the sum leaves the range. The loop stops even though the
        // wrapped value lies below the limit.
        int64_t v = int64_t(I[in.b]) + I[in.d];
        I[in.b] = Wrap(v);
        // Past the int32 range the loop is over, whatever the limit.
        if (v == int64_t(I[in.b]) && ForInside(I[in.b], I[in.c], I[in.d])) pc = size_t(in.a);
        break;
      }
      case Op::Gosub:
        // The depth is checked before the push, so maxGosubDepth nested Gosubs succeed and one
        // more fails.
        if (state.gosubs.size() >= size_t(limits.maxGosubDepth)) return fail(Err::GosubTooDeep);
        state.gosubs.push_back(int32_t(pc));
        pc = size_t(in.a);
        break;
      case Op::Return:
        if (state.gosubs.empty()) return true;
        pc = size_t(state.gosubs.back());
        state.gosubs.pop_back();
        break;
      case Op::Call: {
        const CallSite& cs = prog.calls[size_t(in.b)];
        ScriptArg slots[kMaxCallArgs];
        std::memset(slots, 0, sizeof slots);
        for (int i = 0; i < cs.nargs; ++i) {
          if (cs.args[i].isText) {
            const std::string& s = S[cs.args[i].slot];
            charge(s.size());
            // The host gets a pointer into the slot's own buffer, not a copy.
            slots[i].s = s.c_str();
          } else {
            slots[i].i = I[cs.args[i].slot];
          }
        }
        // Cleared before each call so that an earlier call's refusal is not reported here; refused
        // clears it again.
        tCallFailed = false;
        auto refused = [&] {
          tCallFailed = false;
          err.text = tCallFailure;
          err.pos = prog.pos[pc - 1];
          return false;
        };
        if (cs.kind != kScriptText) {
          int r = cs.function(slots);
          if (tCallFailed) return refused();
          if (in.a >= 0) I[in.a] = r;
          break;
        }
        int length = 0;
        // Wrapped at once so the result is freed on the refusal, length-error and success paths
        // alike, by the program's free function or std::free.
        TextBlock block{cs.textFunction(&length, slots), prog.freeString};
        if (tCallFailed) return refused();
        // length is only a bound: strnlen stops at the first NUL and drops anything after it. A
        // null result or a non-positive length gives empty text.
        size_t n = block.p && length > 0 ? strnlen(block.p, size_t(length)) : 0;
        if (n > maxStr) return fail(Err::StringTooLong);
        charge(n);
        if (in.a >= 0) S[in.a].assign(block.p ? block.p : "", n);
        break;
      }
      case Op::End: return true;
      // Count is not a real instruction; reaching it reports NotCompiled.
      case Op::Count: return fail(Err::NotCompiled);
    }
  }
}

}  // namespace tws
