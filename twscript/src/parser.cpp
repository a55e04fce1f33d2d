// The compiler: constants, variables and temporaries, labels and jumps,
// and one parse function per grammar rule, emitting flat code.
#include "parser.h"

#include <map>
#include <unordered_map>
#include <vector>

#include "lexer.h"

namespace tws {
namespace {

// There are two value types. Conditions are Int, with -1 for true and 0 for false.
enum class Type : uint8_t { Int, Str };

// An expression whose value already sits in a slot. When "producer" is the
// last instruction and the slot is a temporary, an assignment may make
// that instruction write straight into the variable.
struct Expr {
  // The type selects which array the slot indexes: I[] for Int, S[] for Str.
  Type type = Type::Int;
  int32_t slot = 0;
  // When temp is set, the slot came from AllocTemp and must go back through FreeTemp.
  bool temp = false;
  // Assign may redirect this instruction's destination (operand a) only while it is still the last
  // instruction emitted. -1 turns that off.
  int32_t producer = -1;
  SourcePos pos;  // the whole expression
};

// args uses the same letters as a host entry's argTypes, and its length is the argument count.
struct Builtin {
  const char* name;
  Op op;
  const char* args;
  Type result;
};
// ParseCall searches this list before the host table, so a host function with a built-in's name is
// never reached. The names are upper case because the lexer upper-cases sval.
constexpr Builtin kBuiltins[] = {
    {"LEN", Op::Len, "s", Type::Int},       {"UPPER", Op::Upper, "s", Type::Str},
    {"LOWER", Op::Lower, "s", Type::Str},   {"TRIM", Op::Trim, "s", Type::Str},
    {"LEFT", Op::Left, "si", Type::Str},    {"RIGHT", Op::Right, "si", Type::Str},
    {"MID", Op::Mid, "sii", Type::Str},     {"INSTR", Op::InStr, "ss", Type::Int},
    {"MIN", Op::Min, "ii", Type::Int},      {"MAX", Op::Max, "ii", Type::Int},
    {"MOD", Op::Mod, "ii", Type::Int},
};

// pc is the index of the instruction emitted next after the label, and loops is a copy of m_loops
// at that point.
struct Label {
  int32_t pc;
  std::vector<int> loops;  // loops that enclose the label, outermost first
};

// pc is the Jmp or Gosub whose operand a Run fills in. loops is the loop stack at the jump, used
// for the into-loop check.
struct JumpFixup {
  int32_t pc;
  std::string name;   // upper case
  std::string shown;  // as written
  SourcePos pos;
  std::vector<int> loops;
  bool gosub;
};

// This is a #define: the type and the slot that holds its value in the initial image.
struct Constant {
  Type type;
  int32_t slot;
};

// A compiler is used for one text only. Run hands over m_prog, so Run must not be called twice.
class Compiler {
 public:
  Compiler(std::string_view src, const ScriptLimits& limits, const HostTable& host)
      : m_src(src), m_lex(src), m_limits(limits), m_host(host), m_prog(std::make_unique<Program>()) {}

  std::unique_ptr<Program> Run();

 private:
  // tokens
  void Advance() { m_lex.Next(m_tok); }
  // A token's place as an error or instruction position.
  SourcePos Pos(const Token& t) const { return {t.line, t.start, t.end}; }
  [[noreturn]] void SyntaxError(const Token& t);
  [[noreturn]] void Fail(const SourcePos& p, Err e) { ThrowCompile(p, ErrorText(e)); }
  // The current token must have this kind and is then consumed. Otherwise the error names the
  // token found.
  void Expect(Tk kind) {
    if (m_tok.kind != kind) SyntaxError(m_tok);
    Advance();
  }
  void ExpectEndOfLine();

  // slots
  int32_t NewIntSlot() { return m_nInt++; }
  int32_t NewStrSlot() { return m_nStr++; }
  // Integer constants are slots whose values Run writes into intImage. Each distinct value gets
  // one slot.
  int32_t IntConst(int32_t v);
  int32_t StrConst(const std::string& v);
  int32_t Variable(const Token& t);
  Expr AllocTemp(Type type);
  void FreeTemp(const Expr& e);
  // A non-temporary expression for a fixed slot such as a literal, variable or constant. No
  // producer is set, so Assign copies it.
  Expr Slot(Type type, int32_t slot, const SourcePos& p) { return Expr{type, slot, false, -1, p}; }

  // code
  int32_t Emit(Op op, const SourcePos& p, int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0);
  // The index of the next instruction, used as a jump target.
  int32_t Here() const { return int32_t(m_prog->code.size()); }
  // Every jump and patchable destination is in operand a: the target of Jmp, Jz, Gosub and
  // ForPrep, and the destination of value-producing instructions.
  void PatchTo(int32_t pc, int32_t target) { m_prog->code[size_t(pc)].a = target; }
  void Assign(Type type, int32_t slot, const Expr& e);
  void CheckType(const Expr& e, Type want) {
    if (e.type != want) Fail(e.pos, want == Type::Int ? Err::IntExpected : Err::StrExpected);
  }
  // The line of the first position and the byte range from a's start to b's end.
  static SourcePos Span(const SourcePos& a, const SourcePos& b) { return {a.line, a.start, b.end}; }

  // statements
  Tk ParseBlock();
  Tk ParseLine();
  void ParseStatement();
  void ParseSimple();
  void ParseAssign();
  void ParseIf();
  void ParseFor();
  void ParseRepeat();
  void ParseJump(bool gosub);
  void ParseDirective();
  void DefineLabel(const Token& t);
  void EnterBlock(const Token& opener);

  // expressions
  Expr ParseExpr();
  Expr ParseAnd();
  Expr ParseNot();
  Expr ParseCompare();
  Expr ParseAdd();
  Expr ParseMul();
  Expr ParseUnary();
  Expr ParseCast();
  Expr CastSuffix(Expr e);
  Expr ParsePrimary();
  Expr ParseCall(bool wantValue);
  Expr Binary(Op op, const Expr& l, const Expr& r, Type result, const SourcePos& opPos);
  Expr ShortCircuit(bool isOr, Expr l);

  // This counts open expression levels against maxExprDepth. On a throw the destructor still runs,
  // but the compiler is discarded anyway.
  struct DepthGuard {
    Compiler& c;
    explicit DepthGuard(Compiler& comp, const SourcePos& p) : c(comp) {
      if (++c.m_exprDepth > c.m_limits.maxExprDepth)
        ThrowCompile(p, ErrorText(Err::ExprTooDeep, int(c.m_limits.maxExprDepth)));
    }
    ~DepthGuard() { --c.m_exprDepth; }
  };

  std::string_view m_src;
  Lexer m_lex;
  Token m_tok;
  const ScriptLimits& m_limits;
  const HostTable& m_host;
  std::unique_ptr<Program> m_prog;

  // Variables, temporaries, constants and FOR's hidden slots share one numbering per type. The
  // final counts become the image sizes.
  int32_t m_nInt = 0;
  int32_t m_nStr = 0;
  // Pools of temporary slots, used as stacks. The entries below a top are in use, and the entries
  // above it are free for reuse.
  std::vector<int32_t> m_intTemps, m_strTemps;  // temp slots, used as stacks
  size_t m_intTempTop = 0, m_strTempTop = 0;
  // These maps let equal literal values share one slot.
  std::unordered_map<int32_t, int32_t> m_intConsts;
  std::map<std::string, int32_t> m_strConsts;
  std::unordered_map<std::string, int32_t> m_intVars, m_strVars;
  // Slot and value pairs, in creation order, that Run writes into the images.
  std::vector<std::pair<int32_t, std::string>> m_strConstValues;
  std::vector<std::pair<int32_t, int32_t>> m_intConstValues;
  std::unordered_map<std::string, Constant> m_defines;
  std::unordered_map<std::string, Label> m_labels;
  std::vector<JumpFixup> m_jumps;
  // The ids of the FOR and REPEAT loops open at the current point, outermost first. Ids are never
  // reused.
  std::vector<int> m_loops;
  int m_nextLoopId = 1;
  int m_blockDepth = 0;
  int m_exprDepth = 0;
  // Steps owed by the statement being compiled. Emit charges them to the next instruction, so they
  // are paid each time that instruction runs.
  uint16_t m_pendingCost = 0;
};

// Eol and Eof get their own texts because their token text is not worth showing.
void Compiler::SyntaxError(const Token& t) {
  if (t.kind == Tk::Eol) Fail(Pos(t), Err::SyntaxAtEol);
  if (t.kind == Tk::Eof) Fail(Pos(t), Err::SyntaxAtEof);
  ThrowCompile(Pos(t), ErrorText(Err::SyntaxNear, Printable(t.text)));
}

// End of text is accepted without consuming it, so the last line needs no line feed.
void Compiler::ExpectEndOfLine() {
  if (m_tok.kind == Tk::Eof) return;
  if (m_tok.kind != Tk::Eol) SyntaxError(m_tok);
  Advance();
}

// Equal values share a slot: "x% = 5 + 5" reads the same slot twice.
int32_t Compiler::IntConst(int32_t v) {
  auto it = m_intConsts.find(v);
  if (it != m_intConsts.end()) return it->second;
  int32_t slot = NewIntSlot();
  m_intConsts.emplace(v, slot);
  m_intConstValues.emplace_back(slot, v);
  return slot;
}

int32_t Compiler::StrConst(const std::string& v) {
  auto it = m_strConsts.find(v);
  if (it != m_strConsts.end()) return it->second;
  int32_t slot = NewStrSlot();
  m_strConsts.emplace(v, slot);
  m_strConstValues.emplace_back(slot, v);
  return slot;
}

// A variable comes into being at its first use; no declaration is needed. A% and A$ are different
// variables because the two types keep separate maps.
int32_t Compiler::Variable(const Token& t) {
  bool isStr = t.kind == Tk::StrVar;
  auto& vars = isStr ? m_strVars : m_intVars;
  auto it = vars.find(t.sval);
  if (it != vars.end()) return it->second;
  int32_t slot = isStr ? NewStrSlot() : NewIntSlot();
  vars.emplace(t.sval, slot);
  // The program lists only the string variable slots, apart from temporaries and constants.
  if (isStr) m_prog->strVarSlots.push_back(slot);
  return slot;
}

// A slot freed earlier is handed out again, and a new slot is made only when every pooled slot of
// that type is in use.
Expr Compiler::AllocTemp(Type type) {
  auto& pool = type == Type::Int ? m_intTemps : m_strTemps;
  size_t& top = type == Type::Int ? m_intTempTop : m_strTempTop;
  if (top == pool.size()) pool.push_back(type == Type::Int ? NewIntSlot() : NewStrSlot());
  Expr e;
  e.type = type;
  e.slot = pool[top++];
  e.temp = true;
  return e;
}

// Only the slot on top of the stack is released. A temp freed out of order stays taken until
// ParseLine resets the tops, so callers free in the reverse of allocation order.
void Compiler::FreeTemp(const Expr& e) {
  if (!e.temp) return;
  auto& pool = e.type == Type::Int ? m_intTemps : m_strTemps;
  size_t& top = e.type == Type::Int ? m_intTempTop : m_strTempTop;
  if (top > 0 && pool[top - 1] == e.slot) --top;
}

// Every instruction gets a position in pos, a vector parallel to code, so a run error can be
// placed in the text.
int32_t Compiler::Emit(Op op, const SourcePos& p, int32_t a, int32_t b, int32_t c, int32_t d) {
  m_prog->code.push_back(Ins{op, m_pendingCost, a, b, c, d});
  m_prog->pos.push_back(p);
  m_pendingCost = 0;
  return Here() - 1;
}

// Stores an expression's value into a variable slot, rewriting the
// instruction that produced it when it was the last one.
void Compiler::Assign(Type type, int32_t slot, const Expr& e) {
  CheckType(e, type);
  // For "x% = a% + b%", Add writes a temp, so its operand a is rewritten to x%'s slot and no MovI
  // is needed. The check that the producer is last keeps later code from expecting the value in
  // the temp.
  if (e.temp && e.producer >= 0 && e.producer == Here() - 1) {
    PatchTo(e.producer, slot);
    FreeTemp(e);
    return;
  }
  FreeTemp(e);
  // "x% = x%" emits nothing.
  if (e.slot != slot) Emit(type == Type::Int ? Op::MovI : Op::MovS, e.pos, slot, e.slot);
}

std::unique_ptr<Program> Compiler::Run() {
  // ParseScript measures at most one byte past the limit, so too-long text arrives here as limit +
  // 1 bytes and still fails.
  if (m_src.size() > size_t(m_limits.maxScriptBytes))
    ThrowCompile({1, 0, 0}, ErrorText(Err::ScriptTooLong, int(m_limits.maxScriptBytes)));
  // This reads the first token; every parse function expects m_tok to be the current token.
  Advance();
  // script = { line } ;
  Tk closer = ParseBlock();
  // At top level no opener is waiting, so a line starting with one of these words is an error.
  // Fail never returns, so the cases do not fall through.
  switch (closer) {
    case Tk::Else: Fail(Pos(m_tok), Err::ElseWithoutIf);
    case Tk::Endif: Fail(Pos(m_tok), Err::EndifWithoutIf);
    case Tk::Next: Fail(Pos(m_tok), Err::NextWithoutFor);
    case Tk::Until: Fail(Pos(m_tok), Err::UntilWithoutRepeat);
    default: break;
  }
  // Running past the last statement reaches End, and a label at the end of the text points at it.
  Emit(Op::End, Pos(m_tok));

  // Labels are resolved only after the whole text is parsed, so jumps may go forward.
  for (const JumpFixup& j : m_jumps) {
    auto it = m_labels.find(j.name);
    if (it == m_labels.end()) ThrowCompile(j.pos, ErrorText(Err::LabelUndefined, Printable(j.shown)));
    // Every loop around the label must also be around the jump.
    const std::vector<int>& inner = it->second.loops;
    // The label's innermost loop must be at the same depth in the jump's loop stack. Loop ids are
    // unique and nested, so this means every loop around the label also encloses the jump. A jump
    // out of a loop has an empty inner and passes; a jump from outside to a label inside FOR
    // fails.
    if (inner.size() > j.loops.size() ||
        (!inner.empty() && j.loops[inner.size() - 1] != inner.back()))
      Fail(j.pos, j.gosub ? Err::GosubIntoLoop : Err::GotoIntoLoop);
    PatchTo(j.pc, it->second.pc);
  }

  // Variables and temporaries start as 0 and ""; only the constant slots get values.
  m_prog->intImage.assign(size_t(m_nInt), 0);
  for (auto& [slot, v] : m_intConstValues) m_prog->intImage[size_t(slot)] = v;
  m_prog->strImage.assign(size_t(m_nStr), std::string());
  for (auto& [slot, v] : m_strConstValues) m_prog->strImage[size_t(slot)] = v;
  // The free function is copied into the program when it is compiled. A later
  // RegisterScriptFunctions does not change a compiled program.
  m_prog->freeString = m_host.freeString;
  return std::move(m_prog);
}

// block = { line } ;  ends before a line that starts with ELSE, ENDIF,
// NEXT or UNTIL (returned) or at the end of the text (Tk::Eof).
Tk Compiler::ParseBlock() {
  // A closing word is returned without being consumed, so the caller can check which one ended the
  // block.
  for (;;) {
    if (m_tok.kind == Tk::Eof) return Tk::Eof;
    Tk closer = ParseLine();
    if (closer != Tk::Count) return closer;
  }
}

// line = [ labeldef ] [ stmt ] [ comment ] EOL | directive [ comment ] EOL ;
Tk Compiler::ParseLine() {
  // No temporary lives from one line to the next. FOR's hidden slots are not temporaries, so they
  // survive.
  m_intTempTop = m_strTempTop = 0;
  // A label may stand alone on its line or precede a statement or a closing word. In either case
  // it points at the next instruction emitted.
  if (m_tok.kind == Tk::Label) {
    DefineLabel(m_tok);
    Advance();
  }
  switch (m_tok.kind) {
    case Tk::Eol: Advance(); return Tk::Count;
    case Tk::Eof: return Tk::Count;
    case Tk::Else:
    case Tk::Endif:
    case Tk::Next:
    case Tk::Until: return m_tok.kind;
    case Tk::Directive: ParseDirective(); break;
    default: ParseStatement(); break;
  }
  ExpectEndOfLine();
  return Tk::Count;
}

// Labels are compared in upper case, so "Loop:" and "LOOP:" clash. For the message the colon is
// removed from the written form.
void Compiler::DefineLabel(const Token& t) {
  if (m_labels.count(t.sval)) {
    std::string shown(t.text);
    std::erase(shown, ':');
    ThrowCompile(Pos(t), ErrorText(Err::LabelTwice, Printable(shown)));
  }
  m_labels.emplace(t.sval, Label{Here(), m_loops});
}

// stmt = assign | callstmt | ifstmt | forstmt | repeatstmt
//      | "goto" ident | "gosub" ident | "return" ;
void Compiler::ParseStatement() {
  // IF and FOR charge one step here. Simple statements charge their step in ParseSimple, and
  // REPEAT charges per turn at its UNTIL.
  switch (m_tok.kind) {
    case Tk::If: ++m_pendingCost; ParseIf(); break;
    case Tk::For: ++m_pendingCost; ParseFor(); break;
    case Tk::Repeat: ParseRepeat(); break;
    default: ParseSimple(); break;
  }
}

// simple = assign | callstmt | "goto" ident | "gosub" ident | "return" ;
// callstmt = [ "async" ] call ;
void Compiler::ParseSimple() {
  // The step is charged to the statement's first instruction. A statement that emits none, such as
  // a GOTO, has its Jmp.
  ++m_pendingCost;
  switch (m_tok.kind) {
    case Tk::IntVar:
    case Tk::StrVar: ParseAssign(); break;
    // ASYNC must be followed by a call, which is then compiled the same as a plain call statement.
    case Tk::Async:
      Advance();
      if (m_tok.kind != Tk::Call) SyntaxError(m_tok);
      // The result is not wanted, so procedures are allowed and no result slot is kept.
      FreeTemp(ParseCall(false));
      break;
    case Tk::Call: FreeTemp(ParseCall(false)); break;
    case Tk::Goto: ParseJump(false); break;
    case Tk::Gosub: ParseJump(true); break;
    case Tk::Return: Emit(Op::Return, Pos(m_tok)); Advance(); break;
    default: SyntaxError(m_tok);
  }
}

// assign = strvar "=" expr | intvar "=" expr ;
void Compiler::ParseAssign() {
  Type type = m_tok.kind == Tk::StrVar ? Type::Str : Type::Int;
  int32_t slot = Variable(m_tok);
  Advance();
  Expect(Tk::Eq);
  Assign(type, slot, ParseExpr());
}

// The target must be a bare name without a colon. The -1 operand is replaced in Run, once all
// labels are known.
void Compiler::ParseJump(bool gosub) {
  Token kw = m_tok;
  Advance();
  if (m_tok.kind != Tk::Name) SyntaxError(m_tok);
  int32_t pc = Emit(gosub ? Op::Gosub : Op::Jmp, Pos(kw), -1);
  m_jumps.push_back(JumpFixup{pc, m_tok.sval, std::string(m_tok.text), Span(Pos(kw), Pos(m_tok)), m_loops, gosub});
  Advance();
}

// directive = "#define" ident literal ;  literal = [ "-" ] intlit | strlit | "true" | "false" ;
void Compiler::ParseDirective() {
  // sval is upper case, so the directive name matches in any case. substr(1) drops the '#' for the
  // message.
  if (m_tok.sval != "DEFINE")
    ThrowCompile(Pos(m_tok), ErrorText(Err::UnknownDirective, Printable(m_tok.text.substr(1))));
  Advance();
  if (m_tok.kind != Tk::Name) SyntaxError(m_tok);
  Token name = m_tok;
  // Constants are defined once, and only from their #define onward, because ParsePrimary looks
  // them up while the text is parsed.
  if (m_defines.count(name.sval))
    ThrowCompile(Pos(name), ErrorText(Err::ConstantTwice, Printable(name.text)));
  Advance();
  Constant c;
  if (m_tok.kind == Tk::Str) {
    // A constant shares the slot of an equal literal. The slot is never an assignment target,
    // because Assign writes only variable slots and temporaries.
    c = {Type::Str, StrConst(m_tok.sval)};
  } else if (m_tok.kind == Tk::True || m_tok.kind == Tk::False) {
    c = {Type::Int, IntConst(m_tok.kind == Tk::True ? -1 : 0)};
  } else {
    bool negative = m_tok.kind == Tk::Minus;
    if (negative) Advance();
    if (m_tok.kind != Tk::Int) SyntaxError(m_tok);
    // Negation is done in unsigned arithmetic, so "-0x80000000" gives the smallest integer without
    // overflow.
    c = {Type::Int, IntConst(negative ? int32_t(0u - uint32_t(m_tok.ival)) : m_tok.ival)};
  }
  Advance();
  m_defines.emplace(name.sval, c);
}

// The parse function that opens a block decrements the depth when the block ends.
void Compiler::EnterBlock(const Token& opener) {
  if (++m_blockDepth > m_limits.maxBlockNesting)
    ThrowCompile(Pos(opener), ErrorText(Err::BlocksTooDeep, int(m_limits.maxBlockNesting)));
}

// ifstmt = "if" expr "then" ( simple [ "else" simple ]
//                           | EOL block [ "else" EOL block ] "endif" ) ;
void Compiler::ParseIf() {
  // If THEN is followed by a statement, the IF takes the one-line form. If THEN ends the line, it
  // takes the block form with ENDIF.
  Token ifTok = m_tok;
  Advance();
  Expr cond = ParseExpr();
  CheckType(cond, Type::Int);
  Expect(Tk::Then);
  // The condition's slot is released here, but Jz still reads it, because no other instruction
  // comes between them.
  FreeTemp(cond);
  int32_t jz = Emit(Op::Jz, Pos(ifTok), -1, cond.slot);
  // "IF c% THEN x% = 1 ELSE x% = 2": Jz jumps to the ELSE part, and a Jmp after the THEN part
  // skips it. Only simple statements are allowed here, so no nested IF.
  if (m_tok.kind != Tk::Eol && m_tok.kind != Tk::Eof) {
    ParseSimple();
    if (m_tok.kind == Tk::Else) {
      int32_t jmp = Emit(Op::Jmp, Pos(m_tok), -1);
      PatchTo(jz, Here());
      Advance();
      ParseSimple();
      PatchTo(jmp, Here());
    } else {
      PatchTo(jz, Here());
    }
    return;
  }
  // The depth is counted only for the block form, because the one-line form opens no block.
  EnterBlock(ifTok);
  ExpectEndOfLine();
  Tk closer = ParseBlock();
  if (closer == Tk::Else) {
    int32_t jmp = Emit(Op::Jmp, Pos(m_tok), -1);
    PatchTo(jz, Here());
    Advance();
    // An ELSE at the end of the text can have no ENDIF after it.
    if (m_tok.kind == Tk::Eof) Fail(Pos(ifTok), Err::IfWithoutEndif);
    if (m_tok.kind != Tk::Eol) SyntaxError(m_tok);
    Advance();
    closer = ParseBlock();
    // A second ELSE in the same IF ends the else-block and is refused.
    if (closer == Tk::Else) Fail(Pos(m_tok), Err::ElseWithoutIf);
    PatchTo(jmp, Here());
  } else {
    PatchTo(jz, Here());
  }
  // A block ended by end of text, NEXT or UNTIL leaves this IF without its ENDIF.
  if (closer != Tk::Endif) Fail(Pos(ifTok), Err::IfWithoutEndif);
  Advance();
  --m_blockDepth;
}

// forstmt = "for" intvar "=" expr ( "to" | "downto" ) expr [ "step" expr ] EOL
//           block "next" [ intvar ] ;
void Compiler::ParseFor() {
  Token forTok = m_tok;
  Advance();
  if (m_tok.kind == Tk::StrVar) Fail(Pos(m_tok), Err::IntExpected);
  if (m_tok.kind != Tk::IntVar) SyntaxError(m_tok);
  Token var = m_tok;
  int32_t v = Variable(m_tok);
  Advance();
  Expect(Tk::Eq);
  // The start value is stored in the variable before the limit is evaluated, so "FOR i% = 1 TO i%
  // + 5" sees i% as 1.
  Assign(Type::Int, v, ParseExpr());
  if (m_tok.kind != Tk::To && m_tok.kind != Tk::Downto) SyntaxError(m_tok);
  bool down = m_tok.kind == Tk::Downto;
  Advance();
  // The limit and the step are evaluated once, before the first turn.
  auto once = [&](const Expr& e) {
    CheckType(e, Type::Int);
    for (auto& [slot, value] : m_intConstValues)
      if (!e.temp && slot == e.slot) return e.slot;
    int32_t hidden = NewIntSlot();
    Assign(Type::Int, hidden, e);
    return hidden;
  };
  int32_t lim = once(ParseExpr());
  int32_t step;
  if (m_tok.kind == Tk::Step) {
    Advance();
    Expr s = ParseExpr();
    step = once(s);
    // With DOWNTO, an explicit STEP is negated by a Neg that runs before ForPrep: "10 DOWNTO 1
    // STEP 2" counts with -2.
    if (down) {
      int32_t hidden = NewIntSlot();
      Emit(Op::Neg, s.pos, hidden, step);
      step = hidden;
    }
  } else {
    // Without STEP the step is the constant 1, or -1 for DOWNTO.
    step = IntConst(down ? -1 : 1);
  }
  // The FOR line must end after its header.
  if (m_tok.kind == Tk::Eof) Fail(Pos(forTok), Err::ForWithoutNext);
  if (m_tok.kind != Tk::Eol) SyntaxError(m_tok);
  EnterBlock(forTok);
  Advance();
  // The loop id is pushed only after the header, so labels and jumps in the body record this loop.
  m_loops.push_back(m_nextLoopId++);
  // ForPrep's target is set below to the instruction after ForLoop. This is how a start value
  // already outside the limit skips the body entirely.
  int32_t prep = Emit(Op::ForPrep, Pos(forTok), -1, v, lim, step);
  int32_t body = Here();
  if (ParseBlock() != Tk::Next) Fail(Pos(forTok), Err::ForWithoutNext);
  Token nextTok = m_tok;
  Advance();
  // The variable after NEXT is optional; if present it must match the FOR variable.
  if (m_tok.kind == Tk::IntVar) {
    if (m_tok.sval != var.sval)
      ThrowCompile(Pos(m_tok), ErrorText(Err::NextMismatch, Printable(std::string(m_tok.text)),
                                        Printable(std::string(var.text))));
    Advance();
  }
  // Each turn charges one step at the ForLoop, so an empty loop still meets the step limit.
  ++m_pendingCost;
  Emit(Op::ForLoop, Pos(nextTok), body, v, lim, step);
  PatchTo(prep, Here());
  m_loops.pop_back();
  --m_blockDepth;
}

// repeatstmt = "repeat" EOL block "until" expr ;
void Compiler::ParseRepeat() {
  // The body runs at least once. Jz returns to the top while the condition is 0, so any nonzero
  // value ends the loop.
  Token repTok = m_tok;
  Advance();
  if (m_tok.kind == Tk::Eof) Fail(Pos(repTok), Err::RepeatWithoutUntil);
  if (m_tok.kind != Tk::Eol) SyntaxError(m_tok);
  EnterBlock(repTok);
  Advance();
  m_loops.push_back(m_nextLoopId++);
  int32_t top = Here();
  if (ParseBlock() != Tk::Until) Fail(Pos(repTok), Err::RepeatWithoutUntil);
  Token untilTok = m_tok;
  Advance();
  // One step per turn, charged to the condition's first instruction, or to the Jz when the
  // condition emits none.
  ++m_pendingCost;
  Expr cond = ParseExpr();
  CheckType(cond, Type::Int);
  FreeTemp(cond);
  Emit(Op::Jz, Pos(untilTok), top, cond.slot);
  m_loops.pop_back();
  --m_blockDepth;
}

// expr = andexpr { ( "or" | "xor" ) andexpr } ;
Expr Compiler::ParseExpr() {
  // Every parenthesis and call argument passes through here, as do NOT and unary minus, so "((1))"
  // reaches depth 3.
  DepthGuard guard(*this, Pos(m_tok));
  Expr l = ParseAnd();
  while (m_tok.kind == Tk::Or || m_tok.kind == Tk::Xor) {
    CheckType(l, Type::Int);
    if (m_tok.kind == Tk::Or) {
      Advance();
      l = ShortCircuit(true, l);
    } else {
      // XOR always evaluates both sides; only OR and AND skip their right side.
      SourcePos op = Pos(m_tok);
      Advance();
      Expr r = ParseAnd();
      CheckType(r, Type::Int);
      l = Binary(Op::Xor, l, r, Type::Int, op);
    }
  }
  return l;
}

// "a or b" skips b when a is -1; "a and b" skips b when a is 0. The value
// is the bitwise result either way.
Expr Compiler::ShortCircuit(bool isOr, Expr l) {
  // The result is built in a temp, so a variable or constant on the left is never overwritten. "a%
  // OR b%" emits MovI t,a; JTrue past; Or t,t,b. When a% is 1 rather than -1, b% is still
  // evaluated and the result is 1 | b%.
  Expr t = l;
  if (!l.temp) {
    t = AllocTemp(Type::Int);
    Emit(Op::MovI, l.pos, t.slot, l.slot);
  }
  int32_t skip = Emit(isOr ? Op::JTrue : Op::Jz, l.pos, -1, t.slot);
  // OR's right side is an and-expression and AND's right side is a not-expression. The caller's
  // loop then chains further operators from the left.
  Expr r = isOr ? ParseAnd() : ParseNot();
  CheckType(r, Type::Int);
  // r sits above t on the temp stack, so freeing it here pops it and leaves t in use.
  FreeTemp(r);
  Emit(isOr ? Op::Or : Op::And, r.pos, t.slot, t.slot, r.slot);
  PatchTo(skip, Here());
  // Several instructions write t, so Assign must copy it with MovI rather than redirect just the
  // last one.
  t.producer = -1;
  t.pos = Span(l.pos, r.pos);
  return t;
}

// andexpr = notexpr { "and" notexpr } ;
Expr Compiler::ParseAnd() {
  Expr l = ParseNot();
  while (m_tok.kind == Tk::And) {
    CheckType(l, Type::Int);
    Advance();
    l = ShortCircuit(false, l);
  }
  return l;
}

// notexpr = "not" notexpr | cmpexpr ;
Expr Compiler::ParseNot() {
  if (m_tok.kind != Tk::Not) return ParseCompare();
  Token notTok = m_tok;
  DepthGuard guard(*this, Pos(notTok));
  Advance();
  Expr e = ParseNot();
  CheckType(e, Type::Int);
  FreeTemp(e);
  Expr t = AllocTemp(Type::Int);
  // Not is bitwise: NOT -1 is 0 and NOT 0 is -1, but NOT 1 is -2.
  t.producer = Emit(Op::Not, Pos(notTok), t.slot, e.slot);
  t.pos = Span(Pos(notTok), e.pos);
  return t;
}

// cmpexpr = addexpr [ ( "=" | "<>" | "<" | ">" | "<=" | ">=" | "in" ) addexpr ] ;
Expr Compiler::ParseCompare() {
  // At most one comparison is parsed. In "a < b < c" the second "<" is left over and becomes a
  // syntax error where the expression ends.
  Expr l = ParseAdd();
  Tk k = m_tok.kind;
  if (k != Tk::Eq && k != Tk::Ne && k != Tk::Lt && k != Tk::Gt && k != Tk::Le && k != Tk::Ge &&
      k != Tk::In)
    return l;
  SourcePos op = Pos(m_tok);
  Advance();
  Expr r = ParseAdd();
  if (k == Tk::In) {
    CheckType(l, Type::Str);
    CheckType(r, Type::Str);
    return Binary(Op::In, l, r, Type::Int, op);
  }
  // Both sides must have the left side's type. The error points at the right side.
  CheckType(r, l.type);
  // This relies on Eq to Ge following one order both in Tk and in the EqI and EqS groups of Op: Le
  // gives index 4, which gives LeI or LeS.
  int index = int(k) - int(Tk::Eq);  // ORDER TOKEN: Eq Ne Lt Gt Le Ge
  Op base = l.type == Type::Int ? Op::EqI : Op::EqS;
  return Binary(Op(uint16_t(base) + index), l, r, Type::Int, op);
}

// addexpr = mulexpr { ( "+" | "-" ) mulexpr } ;
Expr Compiler::ParseAdd() {
  // '+' adds integers or joins strings according to the left side's type; '-' is for integers
  // only.
  Expr l = ParseMul();
  while (m_tok.kind == Tk::Plus || m_tok.kind == Tk::Minus) {
    bool plus = m_tok.kind == Tk::Plus;
    SourcePos op = Pos(m_tok);
    Advance();
    Expr r = ParseMul();
    if (plus) {
      CheckType(r, l.type);
      l = Binary(l.type == Type::Int ? Op::Add : Op::Cat, l, r, l.type, op);
    } else {
      CheckType(l, Type::Int);
      CheckType(r, Type::Int);
      l = Binary(Op::Sub, l, r, Type::Int, op);
    }
  }
  return l;
}

// mulexpr = unary { ( "*" | "/" ) unary } ;
Expr Compiler::ParseMul() {
  Expr l = ParseUnary();
  while (m_tok.kind == Tk::Star || m_tok.kind == Tk::Slash) {
    Op o = m_tok.kind == Tk::Star ? Op::Mul : Op::Div;
    SourcePos op = Pos(m_tok);
    Advance();
    Expr r = ParseUnary();
    CheckType(l, Type::Int);
    CheckType(r, Type::Int);
    l = Binary(o, l, r, Type::Int, op);
  }
  return l;
}

// unary = "-" unary | castexpr ;
Expr Compiler::ParseUnary() {
  if (m_tok.kind != Tk::Minus) return ParseCast();
  Token minus = m_tok;
  DepthGuard guard(*this, Pos(minus));
  Advance();
  // The literal is folded into a constant with no Neg, and the AS suffix applies to the negative
  // value.
  if (m_tok.kind == Tk::Int) {  // a negative literal is a constant: "-3 as string" is "-3"
    Expr e = Slot(Type::Int, IntConst(int32_t(0u - uint32_t(m_tok.ival))), Span(Pos(minus), Pos(m_tok)));
    Advance();
    return CastSuffix(e);
  }
  // "--3" and "-x%" go this way, one Neg per minus.
  Expr e = ParseUnary();
  CheckType(e, Type::Int);
  FreeTemp(e);
  Expr t = AllocTemp(Type::Int);
  t.producer = Emit(Op::Neg, Pos(minus), t.slot, e.slot);
  t.pos = Span(Pos(minus), e.pos);
  return t;
}

// castexpr = primary [ "as" ( "integer" | "string" ) ] ;
Expr Compiler::ParseCast() { return CastSuffix(ParsePrimary()); }

// Casting to the type the value already has emits nothing. Otherwise Val or Str writes a temp: "5
// as string" gives "5".
Expr Compiler::CastSuffix(Expr e) {
  if (m_tok.kind != Tk::As) return e;
  SourcePos as = Pos(m_tok);
  Advance();
  if (m_tok.kind != Tk::Integer && m_tok.kind != Tk::String) SyntaxError(m_tok);
  Type want = m_tok.kind == Tk::Integer ? Type::Int : Type::Str;
  SourcePos whole = Span(e.pos, Pos(m_tok));
  Advance();
  if (e.type == want) {
    e.pos = whole;
    return e;
  }
  FreeTemp(e);
  Expr t = AllocTemp(want);
  t.producer = Emit(want == Type::Int ? Op::Val : Op::Str, as, t.slot, e.slot);
  t.pos = whole;
  return t;
}

// primary = intlit | strlit | "true" | "false" | strvar | intvar | constname
//         | call | "(" expr ")" ;
Expr Compiler::ParsePrimary() {
  // Literals, variables and constants return their own slots, not temps, so freeing them does
  // nothing.
  Token t = m_tok;
  switch (t.kind) {
    case Tk::Int: Advance(); return Slot(Type::Int, IntConst(t.ival), Pos(t));
    case Tk::True: Advance(); return Slot(Type::Int, IntConst(-1), Pos(t));
    case Tk::False: Advance(); return Slot(Type::Int, IntConst(0), Pos(t));
    case Tk::Str: {
      Expr e = Slot(Type::Str, StrConst(t.sval), Pos(t));
      Advance();
      return e;
    }
    case Tk::IntVar:
    case Tk::StrVar: {
      Expr e = Slot(t.kind == Tk::StrVar ? Type::Str : Type::Int, Variable(t), Pos(t));
      Advance();
      return e;
    }
    case Tk::Name: {
      auto it = m_defines.find(t.sval);
      // A bare name is valid only as a constant defined earlier in the text.
      if (it == m_defines.end()) ThrowCompile(Pos(t), ErrorText(Err::UnknownName, Printable(t.text)));
      Advance();
      return Slot(it->second.type, it->second.slot, Pos(t));
    }
    case Tk::Call: return ParseCall(true);
    case Tk::LParen: {
      Advance();
      Expr e = ParseExpr();
      // The parentheses keep the inner expression's slot, temp state and producer, so "x% = (a% +
      // b%)" can still redirect the Add; only the position widens.
      SourcePos close = Pos(m_tok);
      Expect(Tk::RParen);
      e.pos = Span(Pos(t), close);
      return e;
    }
    default: SyntaxError(t);
  }
}

// call = ident "(" [ expr { "," expr } ] ")" ;
Expr Compiler::ParseCall(bool wantValue) {
  Token name = m_tok;
  SourcePos namePos = Pos(name);
  const Builtin* builtin = nullptr;
  // Names are matched in upper case. The host table is searched only when no built-in has the
  // name.
  for (const Builtin& b : kBuiltins)
    if (name.sval == b.name) builtin = &b;
  const HostFunction* host = nullptr;
  if (!builtin) {
    auto it = m_host.byName.find(name.sval);
    if (it == m_host.byName.end())
      ThrowCompile(namePos, ErrorText(Err::UnknownFunction, Printable(name.text)));
    host = &it->second;
  }
  // A procedure used as a value is refused at its name, before its arguments are read.
  if (wantValue && host && host->kind == kScriptProcedure)
    ThrowCompile(namePos, ErrorText(Err::NoValue, Printable(name.text)));
  Advance();
  Expect(Tk::LParen);
  std::vector<Expr> args;
  if (m_tok.kind != Tk::RParen) {
    for (;;) {
      args.push_back(ParseExpr());
      if (m_tok.kind != Tk::Comma) break;
      Advance();
    }
  }
  SourcePos close = Pos(m_tok);
  Expect(Tk::RParen);
  std::string_view types = builtin ? std::string_view(builtin->args) : std::string_view(host->argTypes);
  // The argument count must match exactly: "LEFT(a$)" gives "'LEFT' takes 2 argument(s)", placed
  // at the name.
  if (args.size() != types.size())
    ThrowCompile(namePos, ErrorText(Err::ArgCount, Printable(name.text), int(types.size())));
  for (size_t i = 0; i < args.size(); ++i) CheckType(args[i], types[i] == 's' ? Type::Str : Type::Int);
  // Temps are freed in reverse order so the stack pops. The freed slots are still read by the
  // instruction emitted next.
  for (size_t i = args.size(); i-- > 0;) FreeTemp(args[i]);

  Expr result;
  if (builtin) {
    // The result may take over an argument's freed temp: "UPPER(LOWER(a$))" emits Upper t, t. An
    // instruction's destination can therefore also be one of its operands.
    result = AllocTemp(builtin->result);
    int32_t s[3] = {0, 0, 0};
    for (size_t i = 0; i < args.size(); ++i) s[i] = args[i].slot;
    result.producer = Emit(builtin->op, namePos, result.slot, s[0], s[1], s[2]);
  } else {
    // Host calls go through a side table; the Call instruction holds only the index and the result
    // slot.
    CallSite cs{};
    cs.kind = host->kind;
    cs.function = host->function;
    cs.textFunction = host->textFunction;
    cs.nargs = int(args.size());
    for (size_t i = 0; i < args.size(); ++i) cs.args[i] = CallArg{args[i].type == Type::Str, args[i].slot};
    m_prog->calls.push_back(cs);
    int32_t index = int32_t(m_prog->calls.size() - 1);
    int32_t dst = -1;
    // When no value is wanted, or the function is a procedure, dst stays -1 and result is a
    // non-temp Expr that FreeTemp ignores.
    if (host->kind != kScriptProcedure && wantValue) {
      result = AllocTemp(host->kind == kScriptText ? Type::Str : Type::Int);
      dst = result.slot;
    }
    int32_t pc = Emit(Op::Call, namePos, dst, index);
    // The producer lets an assignment redirect the call's result slot, which is operand a of Call.
    if (dst >= 0) result.producer = pc;
  }
  result.pos = Span(namePos, close);
  return result;
}

// Both operands are freed before the result is allocated, so it can reuse a temp. In "a% + b% +
// c%", t0 = a% + b% is followed by t0 = t0 + c%.
Expr Compiler::Binary(Op op, const Expr& l, const Expr& r, Type result, const SourcePos& opPos) {
  FreeTemp(r);
  FreeTemp(l);
  Expr t = AllocTemp(result);
  t.producer = Emit(op, opPos, t.slot, l.slot, r.slot);
  t.pos = Span(l.pos, r.pos);
  return t;
}

}  // namespace

std::unique_ptr<Program> Compile(std::string_view text, const ScriptLimits& limits,
                                 const HostTable& host) {
  // Errors leave as CompileError thrown from inside Run.
  Compiler c(text, limits, host);
  return c.Run();
}

}  // namespace tws
