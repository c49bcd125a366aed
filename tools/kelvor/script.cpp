/*
 * Turns script text into ScriptLine records for the runner, or into an error that names the first
 * bad line. ParseScript cuts the text at newlines and passes each piece to ParseLine, which splits
 * it into tokens and picks the form by the first one: a host command starting with '!', a put, or
 * a member call. Tokens are views into the caller's text; what a record keeps is decoded or copied
 * out of them. Nothing is shared between lines, and a $NAME is checked here only for its form,
 * because its value exists only once the script runs.
 */
#include "script.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include <kernel/text.h>

namespace kelvor::host {
namespace {

kelvor::Error LineError(int number, std::string message) {
  kelvor::Error e;
  e.code = 13;  // ERROR_INVALID_DATA
  e.operation = "parse script";
  e.message = "line " + std::to_string(number) + ": " + std::move(message);
  return e;
}

// '\r' counts as space, so a line from a CRLF file parses like one from an LF file. '\n' is absent
// because ParseScript has already split the text there.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// A token as it appears in the line, for messages: printable ASCII only and
// cut short, so that hostile bytes never reach the terminal unescaped.
std::string Shown(std::string_view token) {
  constexpr std::size_t kShownMax = 40;
  std::string out;
  for (char c : token.substr(0, kShownMax)) {
    const auto u = static_cast<unsigned char>(c);
    out += (u >= 0x20 && u < 0x7F) ? c : '?';
  }
  if (token.size() > kShownMax) out += "...";
  return out;
}

// The size tests come first because name[0] must not be read from an empty view: a bare "$"
// reaches this with nothing after the sign.
bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength || !IsNameStart(name[0])) return false;
  for (char c : name)
    if (!IsNameChar(c)) return false;
  return true;
}

// Splits a line into raw tokens: runs of non-space characters, where a
// quoted text is one token with its spaces. A token starting with '#'
// begins a comment to the end of the line.
kelvor::Expected<std::vector<std::string_view>> Tokens(std::string_view line, int number) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    if (IsSpace(line[i])) {
      ++i;
      continue;
    }
    // Only seen where a token would start, so a#b stays one token while a #b is the token a and a
    // comment.
    if (line[i] == '#') break;
    const std::size_t start = i;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        // Skips the escaped character unseen, so \" does not end the text. A backslash at the very
        // end moves i past the line, but then closed is still false and the error below returns
        // before i is used for the substr.
        if (line[i] == '\\') {
          i += 2;
          continue;
        }
        if (line[i] == '"') {
          closed = true;
          ++i;
          break;
        }
        ++i;
      }
      if (!closed) return LineError(number, "the text starting at column " +
                                                std::to_string(start + 1) + " has no closing quote");
      // A '#' may follow the closing quote directly and starts a comment on the next turn. Here i
      // is one past the quote, which equals the quote's column counted from 1: in "ab"c the quote
      // is in column 4 and i is 4.
      if (i < line.size() && !IsSpace(line[i]) && line[i] != '#')
        return LineError(number, "expected a space after the text ending at column " +
                                     std::to_string(i));
    } else {
      while (i < line.size() && !IsSpace(line[i])) ++i;
    }
    // A quoted token keeps both its quotes; a leading quote is how later steps tell a text from a
    // bare word such as null or 12.
    tokens.push_back(line.substr(start, i - start));
    // The 2 leaves room for put and the property name. It is an early bound for every kind of
    // line, !dialog included; ParseLine makes the exact check for calls.
    if (tokens.size() > kMaxArguments + 2)
      return LineError(number, "more than " + std::to_string(kMaxArguments) + " arguments");
  }
  return tokens;
}

// Decodes "..." with the C escapes \n \t \r \a \b \f \v \\ \" \' \? \ooo
// (octal, up to three digits) \xHH (one or two digits) \uHHHH \UHHHHHHHH.
kelvor::Expected<std::string> DecodeText(std::string_view token, int number) {
  std::string out;
  // Drops the two quotes. Tokens passes on only closed texts, so the size is at least 2 and the
  // subtraction cannot wrap; "" gives an empty body and an empty result.
  const std::string_view body = token.substr(1, token.size() - 2);
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= body.size()) return LineError(number, "a text ends with a lone backslash");
    // Kept before decoding, which moves i past the sequence, because the messages below still have
    // to name the escape letter. For \x41, i goes from the x to just after the 1, and the step
    // back lets the loop's own ++i land there again.
    const char e = body[i];
    const kelvor::EscapeFault fault = kelvor::DecodeCEscape(body, i, out);
    --i;  // the loop steps past the sequence's last character
    switch (fault) {
      case kelvor::EscapeFault::None:
        break;
      case kelvor::EscapeFault::NoHexDigits:
        return LineError(number, "\\x needs a hexadecimal digit");
      case kelvor::EscapeFault::ShortUnicode:
        return LineError(number, std::string("\\") + e + " needs " + std::to_string(e == 'u' ? 4 : 8) +
                                     " hexadecimal digits");
      case kelvor::EscapeFault::NoCharacter:
        return LineError(number, "\\" + std::string(1, e) + " names no character");
      case kelvor::EscapeFault::OctalTooLarge:
        return LineError(number, "an octal escape is larger than \\377");
      // The character can be any byte here, so it goes through Shown before it enters the message.
      case kelvor::EscapeFault::Unknown:
        return LineError(number, std::string("unknown escape \\") + Shown(std::string_view(&e, 1)));
    }
  }
  return out;
}

// Reads a whole token as a number: signed hexadecimal, decimal integer or real. The result is
// nullopt both for a token that is no number and for one out of range, so that each caller can
// word its own error.
std::optional<Argument> Number(std::string_view token) {
  Argument a;
  std::string_view digits = token;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // A lone "0x" is too short for this branch and fails further down, where the decimal parser
  // stops at the x. The prefix is skipped by hand because from_chars does not accept one in base
  // 16.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    std::uint64_t v = 0;
    const auto* first = digits.data() + 2;
    const auto* last = digits.data() + digits.size();
    auto [p, ec] = std::from_chars(first, last, v, 16);
    if (ec != std::errc() || p != last) return std::nullopt;
    a.kind = ArgKind::Integer;
    // Readers such as Runner::HandleOperand take bits when hex is set and integer otherwise. So
    // -0x10 is stored like the decimal -16, while 0x10 keeps its unsigned bits.
    a.hex = !negative;
    a.bits = v;
    if (negative) {
      // The magnitude may be one more than the largest int64: -0x8000000000000000 is the smallest
      // int64. Negating while still unsigned avoids the signed overflow that this value would
      // cause.
      if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
        return std::nullopt;
      a.integer = static_cast<std::int64_t>(0 - v);
    } else {
      // From 0x8000000000000000 up, integer turns negative (0xFFFFFFFFFFFFFFFF gives -1); bits
      // still holds the number as written.
      a.integer = static_cast<std::int64_t>(v);
    }
    return a;
  }
  // Demanding a digit first keeps out .5, inf and nan, some of which from_chars would accept, and
  // a second sign as in --5.
  if (digits.empty() || !(digits[0] >= '0' && digits[0] <= '9')) return std::nullopt;
  bool integral = true;
  for (char c : digits)
    if (!(c >= '0' && c <= '9')) integral = false;
  // from_chars takes a leading '-' but not a '+', so only the plus is stepped over. Parsing the
  // minus together with the digits lets -9223372036854775808 through, whose positive half would
  // not fit.
  const auto* first = token.data() + (token[0] == '+' ? 1 : 0);
  const auto* last = token.data() + token.size();
  if (integral) {
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(first, last, v, 10);
    // A decimal integer beyond int64 is refused rather than turned into a real, which would lose
    // digits silently: 9223372036854775808 fails, but 9223372036854775808.0 is a real.
    if (ec != std::errc() || p != last) return std::nullopt;
    a.kind = ArgKind::Integer;
    a.integer = v;
    return a;
  }
  // Anything with a point or an exponent is a real even if its value is whole, so 1e3 is not
  // accepted where a whole number is required.
  double d = 0;
  auto [p, ec] = std::from_chars(first, last, d, std::chars_format::general);
  if (ec != std::errc() || p != last || !std::isfinite(d)) return std::nullopt;
  a.kind = ArgKind::Real;
  a.real = d;
  return a;
}

// Needs a non-empty token, closed if quoted, as Tokens delivers them. Quotes are tested first, so
// "null" and "?" in quotes are texts; the bare words are case-sensitive, and True is an error.
kelvor::Expected<Argument> ParseArgument(std::string_view token, int number) {
  Argument a;
  if (token[0] == '"') {
    auto text = DecodeText(token, number);
    if (!text) return text.error();
    a.kind = ArgKind::Text;
    a.text = std::move(*text);
    return a;
  }
  if (token == "?") {
    a.kind = ArgKind::Fresh;
    return a;
  }
  if (token == "null") {
    a.kind = ArgKind::Null;
    return a;
  }
  if (token == "true" || token == "false") {
    a.kind = ArgKind::Boolean;
    a.boolean = token == "true";
    return a;
  }
  if (token[0] == '$') {
    if (!ValidName(token.substr(1)))
      return LineError(number, "'" + Shown(token) + "' is not a $NAME reference");
    // The name keeps the script's spelling for messages; the runner lower-cases it when it looks
    // the value up.
    a.kind = ArgKind::Reference;
    a.text = std::string(token.substr(1));
    return a;
  }
  if (auto n = Number(token)) return *n;
  return LineError(number, "'" + Shown(token) +
                               "' is not a value (a number, true, false, \"text\", null, ? or $NAME)");
}

// A whole number from lowest to kMaxWindowExtent for a host command.
kelvor::Expected<long> Extent(std::string_view token, int number, const char* command,
                              const char* what, long lowest) {
  // A missing number must be tested first, since the other conditions read it. lowest is 1 for
  // sizes and 0 for the point of a click.
  auto n = Number(token);
  if (!n || n->kind != ArgKind::Integer || n->integer < lowest || n->integer > kMaxWindowExtent)
    return LineError(number, std::string(command) + ": the " + what + " must be a whole number from " +
                                 std::to_string(lowest) + " to " + std::to_string(kMaxWindowExtent) +
                                 ", not '" + Shown(token) + "'");
  return static_cast<long>(n->integer);
}

// A whole number from -kMaxRectCoordinate to kMaxRectCoordinate.
kelvor::Expected<long> Coordinate(std::string_view token, int number, const char* what) {
  auto n = Number(token);
  if (!n || n->kind != ArgKind::Integer || n->integer < -kMaxRectCoordinate || n->integer > kMaxRectCoordinate)
    return LineError(number, std::string("!rect: ") + what + " must be a whole number from " +
                                 std::to_string(-kMaxRectCoordinate) + " to " +
                                 std::to_string(kMaxRectCoordinate) + ", not '" + Shown(token) + "'");
  return static_cast<long>(n->integer);
}

// What a helper's argument may be.
enum class Operand { Handle, Path, Colour };

kelvor::Expected<Argument> HelperOperand(std::string_view token, int number, const std::string& command,
                                         Operand operand) {
  auto a = ParseArgument(token, number);
  if (!a) return a.error();
  // Accepted for every operand, because the type of the value is known only at run time; the
  // runner checks it then.
  if (a->kind == ArgKind::Reference) return a;
  switch (operand) {
    case Operand::Handle:
      // Only the kind is checked here. A handle wider than 32 bits, or a colour above 0x00FFFFFF,
      // parses and becomes a failure record when Runner::Helper runs the line.
      if (a->kind == ArgKind::Integer) return a;
      return LineError(number, command + ": a handle is a number or a $NAME, not '" + Shown(token) + "'");
    case Operand::Colour:
      if (a->kind == ArgKind::Integer) return a;
      return LineError(number, command + ": a colour is a number (0x00BBGGRR) or a $NAME, not '" +
                                   Shown(token) + "'");
    case Operand::Path:
      if (a->kind == ArgKind::Text && !a->text.empty()) return a;
      return LineError(number, command + ": a path is a non-empty \"text\" or a $NAME, not '" +
                                   Shown(token) + "'");
  }
  return a;
}

// A helper line filled in, or why it cannot be.
using Parsed = kelvor::Expected<std::monostate>;

// The picture helpers: nullopt when command is none of them, else the
// line filled in or the error.
std::optional<Parsed> ParseHelper(std::string_view command,
                                  const std::vector<std::string_view>& tokens, int number,
                                  ScriptLine& sl) {
  // Describes a command with a fixed list of operands; the length of the list is also the number
  // of arguments required. !dc, with its optional colour, and !rect, with plain coordinates, are
  // parsed separately below.
  struct Shape {
    const char* name;
    LineKind kind;
    std::vector<Operand> operands;
    const char* usage;
  };
  // Built once, on the first call, and only read afterwards. A new entry also needs a case in
  // Runner::Helper, whose default prints no record, and in CommandName.
  static const Shape kShapes[] = {
      {"bmp", LineKind::WriteBmp, {Operand::Handle, Operand::Path}, "!bmp takes a DIB handle and a path"},
      {"png", LineKind::WritePng, {Operand::Handle, Operand::Path}, "!png takes a DIB handle and a path"},
      {"dib", LineKind::ReadDib, {Operand::Path}, "!dib takes the path of a BMP file"},
      {"free", LineKind::Free, {Operand::Handle}, "!free takes a global memory handle"},
      {"savedc", LineKind::SaveDc, {Operand::Handle, Operand::Path},
       "!savedc takes a device context and a path"},
  };
  const std::string name = "!" + std::string(command);
  const std::size_t extra = tokens.size() - 1;
  for (const Shape& shape : kShapes) {
    if (command != shape.name) continue;
    // Once the name matches, the optional is filled even for an error, so ParseLine reports this
    // usage text and not an unknown command.
    if (extra != shape.operands.size()) return Parsed(LineError(number, shape.usage));
    sl.kind = shape.kind;
    for (std::size_t i = 0; i < extra; ++i) {
      auto a = HelperOperand(tokens[i + 1], number, name, shape.operands[i]);
      // sl may be half filled at this point; ParseLine drops it when it returns the error.
      if (!a) return Parsed(a.error());
      sl.args.push_back(std::move(*a));
    }
    return Parsed(std::monostate{});
  }
  if (command == "dc") {
    if (extra != 2 && extra != 3)
      return Parsed(LineError(number, "!dc takes a width, a height and a colour (white if left out)"));
    auto w = Extent(tokens[1], number, "!dc", "width", 1);
    if (!w) return Parsed(w.error());
    auto h = Extent(tokens[2], number, "!dc", "height", 1);
    if (!h) return Parsed(h.error());
    sl.kind = LineKind::MemoryDc;
    sl.width = *w;
    sl.height = *h;
    // Without a colour args stays empty, which Runner::Helper takes as white.
    if (extra == 3) {
      auto c = HelperOperand(tokens[3], number, name, Operand::Colour);
      if (!c) return Parsed(c.error());
      sl.args.push_back(std::move(*c));
    }
    return Parsed(std::monostate{});
  }
  if (command == "rect") {
    if (extra != 4) return Parsed(LineError(number, "!rect takes left, top, right and bottom"));
    static const char* const kWhat[] = {"left", "top", "right", "bottom"};
    for (std::size_t i = 0; i < 4; ++i) {
      auto v = Coordinate(tokens[i + 1], number, kWhat[i]);
      if (!v) return Parsed(v.error());
      // The order left, top, right, bottom is the one Runner::Helper reads back by index. The
      // edges are not compared with each other.
      sl.rect[i] = *v;
    }
    sl.kind = LineKind::Rect;
    return Parsed(std::monostate{});
  }
  return std::nullopt;
}

// !dialog ACTION...: text ID "VALUE", click ID, ok, cancel, save ID "PATH".
Parsed ParseDialog(const std::vector<std::string_view>& tokens, int number, ScriptLine& sl) {
  sl.kind = LineKind::Dialog;
  const auto controlId = [&](std::size_t i, const char* action) -> kelvor::Expected<long> {
    // The action may be the last word on the line, so the index is tested before the token is
    // read; the message then leaves out the "not ..." part.
    auto n = i < tokens.size() ? Number(tokens[i]) : std::nullopt;
    // The 32-bit range makes the cast fit whatever the width of long. Negative ids are allowed.
    if (!n || n->kind != ArgKind::Integer || n->integer < INT32_MIN || n->integer > INT32_MAX)
      return LineError(number, std::string("!dialog: ") + action + " needs a control id (a whole number)" +
                                   (i < tokens.size() ? ", not '" + Shown(tokens[i]) + "'" : ""));
    return static_cast<long>(n->integer);
  };
  const auto quoted = [&](std::size_t i, const char* action, bool nonEmpty) -> kelvor::Expected<std::string> {
    // Looking at the first character is enough, since Tokens has made sure that the text is
    // closed.
    if (i >= tokens.size() || tokens[i][0] != '"')
      return LineError(number, std::string("!dialog: ") + action + " needs a \"text\" after its control id");
    auto text = DecodeText(tokens[i], number);
    if (!text) return text.error();
    // Only save insists on content; text 5 "" is a valid step with an empty value.
    if (nonEmpty && text->empty()) return LineError(number, std::string("!dialog: ") + action + " needs a path");
    return text;
  };
  // Each action moves i past its own words. For !dialog text 5 "a" ok, i goes from 1 to 4 to 5,
  // the token count, and leaves two steps in script order. A bare !dialog gives a line with no
  // steps.
  for (std::size_t i = 1; i < tokens.size();) {
    if (sl.dialog.size() >= kMaxDialogSteps)
      return Parsed(LineError(number, "!dialog: more than " + std::to_string(kMaxDialogSteps) + " actions"));
    const std::string_view word = tokens[i];
    DialogStep step;
    if (word == "ok" || word == "cancel") {
      step.kind = word == "ok" ? DialogStep::Kind::Ok : DialogStep::Kind::Cancel;
      i += 1;
    } else if (word == "click") {
      auto id = controlId(i + 1, "click");
      if (!id) return Parsed(id.error());
      step.kind = DialogStep::Kind::Click;
      step.id = *id;
      i += 2;
    } else if (word == "text" || word == "save") {
      const bool save = word == "save";
      auto id = controlId(i + 1, save ? "save" : "text");
      if (!id) return Parsed(id.error());
      auto text = quoted(i + 2, save ? "save" : "text", save);
      if (!text) return Parsed(text.error());
      step.kind = save ? DialogStep::Kind::Save : DialogStep::Kind::Text;
      step.id = *id;
      step.text = std::move(*text);
      i += 3;
    } else {
      return Parsed(LineError(number, "!dialog: unknown action '" + Shown(word) +
                                          "' (known: text ID \"VALUE\", click ID, ok, cancel, save ID \"PATH\")"));
    }
    sl.dialog.push_back(std::move(step));
  }
  return Parsed(std::monostate{});
}

}  // namespace

// Returns one record, or none for a blank or comment line, which is no error. The caller supplies
// the number, used for messages and kept in the record for the runner's errors.
kelvor::Expected<Script> ParseLine(std::string_view line, int number) {
  Script out;
  // Both checks look at the raw line before it is split, so a comment counts towards the length
  // and a NUL inside one is refused too.
  if (line.size() > kMaxLineBytes)
    return LineError(number, "longer than " + std::to_string(kMaxLineBytes) + " bytes");
  if (line.find('\0') != std::string_view::npos)
    return LineError(number, "holds a NUL byte");
  auto tokens = Tokens(line, number);
  if (!tokens) return tokens.error();
  if (tokens->empty()) return out;

  const std::string_view head = (*tokens)[0];
  ScriptLine sl;
  sl.number = number;
  std::size_t first = 1;
  // Tokens never yields an empty token, so head[0] exists. A quoted "!new" starts with the quote
  // instead and fails below as a member name.
  if (head[0] == '!') {
    const std::string_view command = head.substr(1);
    const std::size_t extra = tokens->size() - 1;
    if (command == "new" || command == "identity") {
      if (extra != 0) return LineError(number, "!" + std::string(command) + " takes no arguments");
      sl.kind = command == "new" ? LineKind::New : LineKind::Identity;
    } else if (command == "window") {
      if (extra != 2) return LineError(number, "!window takes a width and a height");
      auto w = Extent((*tokens)[1], number, "!window", "width", 1);
      if (!w) return w.error();
      auto h = Extent((*tokens)[2], number, "!window", "height", 1);
      if (!h) return h.error();
      sl.kind = LineKind::Window;
      sl.width = *w;
      sl.height = *h;
    } else if (command == "click") {
      if (extra != 2) return LineError(number, "!click takes a point: x and y");
      auto x = Extent((*tokens)[1], number, "!click", "x", 0);
      if (!x) return x.error();
      auto y = Extent((*tokens)[2], number, "!click", "y", 0);
      if (!y) return y.error();
      sl.kind = LineKind::Click;
      sl.x = *x;
      sl.y = *y;
    } else if (auto helper = ParseHelper(command, *tokens, number, sl)) {
      // The outer optional said that the command is a picture helper; the inner value says whether
      // its operands parsed.
      if (!*helper) return helper->error();
    } else if (command == "dialog") {
      if (auto parsed = ParseDialog(*tokens, number, sl); !parsed) return parsed.error();
    } else {
      return LineError(number, "unknown host command '" + Shown(head) +
                                   "' (known: !new, !window, !click, !identity, !bmp, !png, !dib, "
                                   "!free, !dc, !rect, !savedc, !dialog)");
    }
    out.push_back(std::move(sl));
    return out;
  }
  // The lower-case word is reserved for this form; Put would be called as a member.
  if (head == "put") {
    if (tokens->size() != 3) return LineError(number, "put takes a property name and one value");
    sl.kind = LineKind::Put;
    sl.name = std::string((*tokens)[1]);
    first = 2;
  } else {
    sl.kind = LineKind::Call;
    sl.name = std::string(head);
  }
  // Covers both forms, so a line that starts with a number or a quoted text ends here.
  if (!ValidName(sl.name))
    return LineError(number, "'" + Shown(sl.name) + "' is not a member name");
  // Needed besides the bound in Tokens, which a call with one argument too many still passes
  // because it has no put word.
  if (tokens->size() - first > kMaxArguments)
    return LineError(number, "more than " + std::to_string(kMaxArguments) + " arguments");
  for (std::size_t i = first; i < tokens->size(); ++i) {
    auto a = ParseArgument((*tokens)[i], number);
    if (!a) return a.error();
    // Only ? is refused; null and a $NAME are values that can be put.
    if (sl.kind == LineKind::Put && (a->kind == ArgKind::Fresh))
      return LineError(number, "put needs a value, not a result location");
    sl.args.push_back(std::move(*a));
  }
  out.push_back(std::move(sl));
  return out;
}

// Stops at the first bad line and returns only its error, so a script with a mistake anywhere
// yields no records at all.
kelvor::Expected<Script> ParseScript(std::string_view text) {
  Script out;
  if (text.size() > kMaxScriptBytes) {
    // Borrows the code and operation of a line error, then replaces the whole message, because the
    // size belongs to no single line.
    kelvor::Error e = LineError(0, "");
    e.message = "the script is larger than " + std::to_string(kMaxScriptBytes) + " bytes";
    return e;
  }
  int number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Counts blank and comment lines too, so the numbers match what an editor shows, starting from
    // 1.
    ++number;
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    auto line = ParseLine(text.substr(pos, end - pos), number);
    if (!line) return line.error();
    for (auto& l : *line) out.push_back(std::move(l));
    // Steps over the newline. For a last line without one, pos becomes size + 1, which the < in
    // the loop condition also ends on; a final newline adds no extra line.
    pos = end + 1;
  }
  return out;
}

}  // namespace kelvor::host
