/*
 * Turns the text of a dataset filter into a tree of conditions and tests that tree against one
 * record at a time. compileFilter hands the text to a recursive-descent parser that keeps one
 * token of lookahead: each parsing method consumes the tokens it understands and leaves the first
 * foreign one for its caller. Field names are resolved to indexes while parsing, so a tree fits
 * only the field list it was compiled against. evaluateFilter then walks the tree recursively and
 * reads field values through a callback, so it needs no dataset itself.
 */
#include "fiscal/engine/DataSetFilter.h"

#include "common/Text.h"

#include <cctype>

namespace fb::engine {

// One node of the tree; kind decides which of the other members count. Or, And and Not use
// children, the remaining kinds use operands.
struct FilterExpression {
  enum class Kind { Or, And, Not, Compare, IsNull, Like, In, Truthy };
  enum class Op { Eq, Ne, Lt, Gt, Le, Ge };
  struct Operand {
    int field = -1;  // field index, or -1 for a literal
    // Stays null for the bare word null.
    Variant literal;
    // Set for texts written in quotes, which alone may act as a prefix pattern in a comparison.
    bool quoted = false;
  };
  Kind kind = Kind::Truthy;
  Op op = Op::Eq;
  // Carries the "not" of "is not null", "not like" and "not in"; a leading "not" gets its own Not
  // node instead.
  bool negate = false;
  std::vector<std::shared_ptr<FilterExpression>> children;
  // The tested value comes first. Compare and Like add one right-hand operand, In adds its whole
  // list.
  std::vector<Operand> operands;
};

namespace {

using Expr = FilterExpression;
using ExprPtr = std::shared_ptr<Expr>;

struct Token {
  enum class Type { End, Name, Bracketed, Text, Number, Symbol } type = Type::End;
  std::string text;
};

class Parser {
 public:
  // Reads the first token at once, so a bad first character already throws from the constructor.
  // The text is only viewed and must outlive the parser.
  Parser(std::string_view text, const TClientDataSet& ds) : text_(text), ds_(ds) { advance(); }

  ExprPtr parse() {
    if (tok_.type == Token::Type::End) fail("expressão vazia");
    ExprPtr e = orExpr();
    // Anything left after a complete expression is an error: in "A = 1 B" the parse stops at B.
    if (tok_.type != Token::Type::End) fail("texto inesperado \"" + tok_.text + "\"");
    return e;
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw EDatabaseError(ds_.Name() + ": Filtro inválido \"" + std::string(text_) + "\": " + why);
  }

  // Only unquoted, unbracketed words count, so a field called "and" can still be reached as [and].
  bool isKeyword(const char* kw) const { return tok_.type == Token::Type::Name && iequals(tok_.text, kw); }
  bool isSymbol(const char* s) const { return tok_.type == Token::Type::Symbol && tok_.text == s; }

  void advance() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    tok_ = Token{};
    if (pos_ >= text_.size()) return;
    char c = text_[pos_];
    if (c == '\'' || c == '"') {
      std::string s;
      ++pos_;
      while (true) {
        if (pos_ >= text_.size()) fail("texto sem aspas de fechamento");
        if (text_[pos_] == c) {
          // A doubled quote stands for one quote character: 'D''or' gives D'or. The other quote
          // kind needs no doubling.
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == c) {
            s += c;
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        s += text_[pos_++];
      }
      tok_ = {Token::Type::Text, s};
      return;
    }
    if (c == '[') {
      auto close = text_.find(']', pos_);
      if (close == std::string_view::npos) fail("nome de campo sem \"]\"");
      tok_ = {Token::Type::Bracketed, std::string(text_.substr(pos_ + 1, close - pos_ - 1))};
      pos_ = close + 1;
      return;
    }
    // A sign belongs to the number when a digit follows directly. No arithmetic exists, so "A -1"
    // is a name followed by a stray number, which parse rejects.
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        ((c == '-' || c == '+' || c == '.') && pos_ + 1 < text_.size() &&
         std::isdigit(static_cast<unsigned char>(text_[pos_ + 1])))) {
      std::size_t start = pos_++;
      while (pos_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.')) ++pos_;
      tok_ = {Token::Type::Number, std::string(text_.substr(start, pos_ - start))};
      return;
    }
    // Bytes from 0x80 up count as letters, which keeps accented names in multi-byte encodings in
    // one token.
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80) {
      std::size_t start = pos_;
      while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_' ||
                                     static_cast<unsigned char>(text_[pos_]) >= 0x80))
        ++pos_;
      tok_ = {Token::Type::Name, std::string(text_.substr(start, pos_ - start))};
      return;
    }
    // Tried before the single characters, or "<=" would be split into "<" and "=".
    for (const char* two : {"<>", "!=", "<=", ">="})
      if (text_.substr(pos_, 2) == two) {
        tok_ = {Token::Type::Symbol, two};
        pos_ += 2;
        return;
      }
    if (std::string_view("=<>(),").find(c) != std::string_view::npos) {
      tok_ = {Token::Type::Symbol, std::string(1, c)};
      ++pos_;
      return;
    }
    fail(std::string("caractere inesperado \"") + c + "\"");
  }

  // Parses a chain joined by one keyword. A lone term is returned without a wrapper; "a or b or c"
  // becomes one Or node with three children. Since orExpr takes andExpr as its term, "and" binds
  // tighter than "or".
  ExprPtr combine(Expr::Kind kind, const char* keyword, ExprPtr (Parser::*next)()) {
    ExprPtr first = (this->*next)();
    if (!isKeyword(keyword)) return first;
    auto e = std::make_shared<Expr>();
    e->kind = kind;
    e->children.push_back(first);
    while (isKeyword(keyword)) {
      advance();
      e->children.push_back((this->*next)());
    }
    return e;
  }
  ExprPtr orExpr() { return combine(Expr::Kind::Or, "or", &Parser::andExpr); }
  ExprPtr andExpr() { return combine(Expr::Kind::And, "and", &Parser::factor); }

  ExprPtr factor() {
    if (isKeyword("not")) {
      advance();
      auto e = std::make_shared<Expr>();
      e->kind = Expr::Kind::Not;
      // Takes just the next factor: "not A = 1 and B = 2" means (not A = 1) and B = 2.
      e->children.push_back(factor());
      return e;
    }
    if (isSymbol("(")) {
      advance();
      ExprPtr e = orExpr();
      if (!isSymbol(")")) fail("falta \")\"");
      advance();
      return e;
    }
    return comparison();
  }

  Expr::Operand operand() {
    Expr::Operand o;
    switch (tok_.type) {
      case Token::Type::Text:
        o.literal = tok_.text;
        o.quoted = true;
        break;
      case Token::Type::Number: {
        if (tok_.text.find('.') != std::string::npos) {
          auto d = parseDecimal(tok_.text);
          if (!d) fail("número inválido " + tok_.text);
          o.literal = *d;
        } else {
          auto i = parseInteger(tok_.text);
          if (!i) fail("número inválido " + tok_.text);
          o.literal = *i;
        }
        break;
      }
      case Token::Type::Name:
        // Leaves the literal null. Comparing with it is false for every record, so "A = null"
        // finds nothing and "A is null" is the test to use.
        if (iequals(tok_.text, "null")) break;
        if (iequals(tok_.text, "true") || iequals(tok_.text, "false")) {
          // A field named true or false takes precedence over the boolean literal.
          if (!ds_.FindField(tok_.text)) {
            o.literal = iequals(tok_.text, "true");
            break;
          }
        }
        [[fallthrough]];
      // Bracketed names arrive here directly, skipping the word checks above, so [null] is a field
      // name.
      case Token::Type::Bracketed: {
        TField* f = ds_.FindField(tok_.text);
        if (!f) throw EDatabaseError(ds_.Name() + ": Field '" + tok_.text + "' not found");
        o.field = f->Index();
        break;
      }
      default: fail(tok_.type == Token::Type::End ? "expressão incompleta" : "operando esperado em \"" + tok_.text + "\"");
    }
    advance();
    return o;
  }

  ExprPtr comparison() {
    auto e = std::make_shared<Expr>();
    e->operands.push_back(operand());
    if (isKeyword("is")) {
      advance();
      e->kind = Expr::Kind::IsNull;
      if (isKeyword("not")) {
        e->negate = true;
        advance();
      }
      if (!isKeyword("null")) fail("esperado \"null\" após \"is\"");
      advance();
      return e;
    }
    bool negate = false;
    if (isKeyword("not")) {
      negate = true;
      advance();
      if (!isKeyword("like") && !isKeyword("in")) fail("esperado \"like\" ou \"in\" após \"not\"");
    }
    if (isKeyword("like")) {
      advance();
      e->kind = Expr::Kind::Like;
      e->negate = negate;
      e->operands.push_back(operand());
      return e;
    }
    if (isKeyword("in")) {
      advance();
      e->kind = Expr::Kind::In;
      e->negate = negate;
      if (!isSymbol("(")) fail("esperado \"(\" após \"in\"");
      // The first advance steps over "(", later ones over each comma. At least one operand is
      // required, so "in ()" fails.
      do {
        advance();
        e->operands.push_back(operand());
      } while (isSymbol(","));
      if (!isSymbol(")")) fail("falta \")\"");
      advance();
      return e;
    }
    static const std::pair<const char*, Expr::Op> ops[] = {{"=", Expr::Op::Eq}, {"<>", Expr::Op::Ne}, {"!=", Expr::Op::Ne},
                                                           {"<", Expr::Op::Lt}, {">", Expr::Op::Gt},  {"<=", Expr::Op::Le},
                                                           {">=", Expr::Op::Ge}};
    for (const auto& [sym, op] : ops)
      if (isSymbol(sym)) {
        advance();
        e->kind = Expr::Kind::Compare;
        e->op = op;
        e->operands.push_back(operand());
        return e;
      }
    // An operand with no operator after it is tested for truth by itself, as in "Active and Total
    // > 0".
    e->kind = Expr::Kind::Truthy;
    return e;
  }

  std::string_view text_;
  const TClientDataSet& ds_;
  std::size_t pos_ = 0;
  Token tok_;
};

// "%" matches any run and "_" one byte, so a multi-byte character needs several "_". For "abcbd"
// against "a%bd", the "%" first takes nothing and "b" matches, but "d" fails on "c"; mark then
// moves on until "bd" fits at the end.
bool likeMatch(std::string_view s, std::string_view p, bool ci) {
  // Iterative wildcard match with backtracking on the last "%".
  std::size_t si = 0, pi = 0, star = std::string_view::npos, mark = 0;
  auto eq = [&](char a, char b) { return ci ? std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)) : a == b; };
  while (si < s.size()) {
    // "%" is excluded here so that a percent sign in the value cannot use up the wildcard as an
    // ordinary character.
    if (pi < p.size() && (p[pi] == '_' || (p[pi] != '%' && eq(p[pi], s[si])))) {
      ++si;
      ++pi;
    } else if (pi < p.size() && p[pi] == '%') {
      star = pi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '%') ++pi;
  return pi == p.size();
}

}  // namespace

// Throws EDatabaseError on bad syntax or an unknown field. The tree owns copies of its literals
// and keeps no reference to the text.
std::shared_ptr<FilterExpression> compileFilter(std::string_view text, const TClientDataSet& dataSet) {
  return Parser(text, dataSet).parse();
}

// The references returned by the callback must stay valid while a node is evaluated: Like, In and
// Compare hold two at once, so a callback reusing one buffer would compare a value with itself.
bool evaluateFilter(const FilterExpression& e, const std::function<const Variant&(int)>& value, TFilterOptions options) {
  auto get = [&](const Expr::Operand& o) -> const Variant& { return o.field >= 0 ? value(o.field) : o.literal; };
  switch (e.kind) {
    case Expr::Kind::Or:
      for (const auto& c : e.children)
        if (evaluateFilter(*c, value, options)) return true;
      return false;
    case Expr::Kind::And:
      for (const auto& c : e.children)
        if (!evaluateFilter(*c, value, options)) return false;
      return true;
    // Plain inversion, with no third "unknown" result: for a null A, "not (A = 1)" is true while
    // "A <> 1" is false.
    case Expr::Kind::Not: return !evaluateFilter(*e.children[0], value, options);
    case Expr::Kind::IsNull: return isNull(get(e.operands[0])) != e.negate;
    case Expr::Kind::Truthy: {
      const Variant& v = get(e.operands[0]);
      if (isNull(v)) return false;
      if (auto b = std::get_if<bool>(&v)) return *b;
      // Zero is false and other numbers are true; a text reading as zero is false too.
      return compareVariants(v, Variant{0LL}) != 0;
    }
    case Expr::Kind::Like: {
      const Variant& a = get(e.operands[0]);
      const Variant& p = get(e.operands[1]);
      // Null fails both "like" and "not like", because this returns before negate is applied.
      if (isNull(a) || isNull(p)) return false;
      return likeMatch(variantToString(a), variantToString(p), options.caseInsensitive) != e.negate;
    }
    case Expr::Kind::In: {
      const Variant& a = get(e.operands[0]);
      if (isNull(a)) return false;
      for (std::size_t i = 1; i < e.operands.size(); ++i) {
        const Variant& b = get(e.operands[i]);
        // Null list entries are skipped: "A not in (1, null)" is true for A = 2, where standard
        // SQL would give unknown.
        if (!isNull(b) && compareVariants(a, b, options.caseInsensitive) == 0) return !e.negate;
      }
      return e.negate;
    }
    case Expr::Kind::Compare: {
      const Variant& a = get(e.operands[0]);
      const Variant& b = get(e.operands[1]);
      if (isNull(a) || isNull(b)) return false;
      // 'Abc*' compares as a prefix.
      const Expr::Operand& right = e.operands[1];
      // Only "=" and "<>" with a quoted right side get here, which also guarantees that the
      // literal holds a string. The left value is compared as text, so the integer 123 equals
      // '12*'. With "<" or ">" the star is an ordinary character.
      if (!options.noPartialCompare && right.field < 0 && right.quoted && (e.op == Expr::Op::Eq || e.op == Expr::Op::Ne)) {
        const auto& pat = std::get<std::string>(right.literal);
        if (!pat.empty() && pat.back() == '*') {
          std::string s = variantToString(a);
          std::string_view prefix(pat.data(), pat.size() - 1);
          bool match = options.caseInsensitive ? istartsWith(s, prefix) : startsWith(s, prefix);
          return match == (e.op == Expr::Op::Eq);
        }
      }
      int c = compareVariants(a, b, options.caseInsensitive);
      switch (e.op) {
        case Expr::Op::Eq: return c == 0;
        case Expr::Op::Ne: return c != 0;
        case Expr::Op::Lt: return c < 0;
        case Expr::Op::Gt: return c > 0;
        case Expr::Op::Le: return c <= 0;
        case Expr::Op::Ge: return c >= 0;
      }
    }
  }
  return false;
}

}  // namespace fb::engine
