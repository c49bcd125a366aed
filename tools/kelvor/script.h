// The script language of the kelvor host: one call per line, parsed into
// plain data before anything runs, so a script that cannot be parsed runs
// no line at all. Script text is outside input: every length is bounded and
// nothing of it is ever used as a format string or handed to a shell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <kernel/expected.h>

namespace kelvor::host {

// Scripts are written by hand or generated one call per line; 4 MiB is far
// beyond any real one and bounds what the host reads into memory.
inline constexpr std::size_t kMaxScriptBytes = 4u << 20;
// A line holds a call and its arguments; the longest real argument is a
// path of a few KiB, so 64 KiB leaves room without letting one line grow
// without bound.
inline constexpr std::size_t kMaxLineBytes = 64u << 10;
// Members take at most 16 parameters (the dispatcher's own bound); a few
// more are accepted so that the control, not the host, reports a wrong count.
inline constexpr std::size_t kMaxArguments = 24;
// Automation names are at most 255 characters long.
inline constexpr std::size_t kMaxNameLength = 255;
// A window of the headless backend larger than this is a mistake, not a test.
inline constexpr long kMaxWindowExtent = 16384;
// A rectangle's coordinates for !rect: far beyond any surface, and within
// what the drawing layer walks (it refuses points beyond 2^20).
inline constexpr long kMaxRectCoordinate = 1L << 20;

enum class ArgKind {
  Integer,    // 42, -7, 0x800A017F
  Real,       // 1.5, -0.25e3
  Boolean,    // true, false
  Text,       // "text" with C escapes, UTF-8
  Null,       // null: a null text or a null result location
  Fresh,      // ?: a fresh result location whose value is printed
  Reference,  // $NAME: the last output value of that name
};

struct Argument {
  ArgKind kind = ArgKind::Null;
  // Integer: the value; a hexadecimal literal is a bit pattern and fills the
  // declared type's unsigned range too (0xFFFF is -1 for a short).
  std::int64_t integer = 0;
  std::uint64_t bits = 0;  // the hexadecimal literal's value
  bool hex = false;
  double real = 0;
  bool boolean = false;
  std::string text;  // Text: the decoded text; Reference: the name
};

enum class LineKind {
  Call,      // NAME ARG...
  Put,       // put NAME VALUE
  New,       // !new
  Window,    // !window W H
  Click,     // !click X Y
  Identity,  // !identity
  // The picture helpers. Their arguments are in args: a handle is an
  // Integer or a Reference, a path a Text or a Reference, a colour an
  // Integer or a Reference.
  WriteBmp,  // !bmp HANDLE PATH: a DIB block to a BMP file
  WritePng,  // !png HANDLE PATH: a DIB block to a PNG file
  ReadDib,   // !dib PATH: a BMP file into a new block, printed as hDib
  Free,      // !free HANDLE: GlobalFree
  MemoryDc,  // !dc W H [COLOR]: a memory DC (width, height), printed as hDC
  Rect,      // !rect L T R B: a rectangle in host memory, its address printed as rect
  SaveDc,    // !savedc HDC PATH: a device context to a PNG file
  Dialog,    // !dialog ACTION...: what the next modal dialog or message box does
};

// One action of a !dialog line, done in order once the dialog is open.
struct DialogStep {
  enum class Kind {
    Text,    // text ID "VALUE": types VALUE into control ID
    Click,   // click ID: presses button ID
    Ok,      // ok
    Cancel,  // cancel
    Save,    // save ID "PATH": what control ID shows, as PNG
  };
  Kind kind = Kind::Ok;
  long id = 0;
  std::string text;
};
// More actions than any dialog needs; bounds what one line queues.
inline constexpr std::size_t kMaxDialogSteps = 64;

struct ScriptLine {
  int number = 0;  // 1-based line of the script
  LineKind kind = LineKind::Call;
  std::string name;  // Call and Put: the member's name as written
  std::vector<Argument> args;
  long width = 0, height = 0;  // Window, MemoryDc
  long x = 0, y = 0;           // Click: a point of the control's window
  long rect[4] = {0, 0, 0, 0};  // Rect: left, top, right, bottom
  std::vector<DialogStep> dialog;  // Dialog: its actions
};

using Script = std::vector<ScriptLine>;

// Parses a whole script; blank lines and comments give no entry. The error
// names the line: "line 3: ...". The result belongs to the caller.
[[nodiscard]] kelvor::Expected<Script> ParseScript(std::string_view text);

// Parses one line (number is used in the result and in messages). A blank
// line or a comment gives a Script without entries.
[[nodiscard]] kelvor::Expected<Script> ParseLine(std::string_view line, int number);

}  // namespace kelvor::host
