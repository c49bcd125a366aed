// The script's picture helpers: DIB blocks to and from files, memory device
// contexts and rectangles in host memory, so that a script can hand the
// control what a host would (SetDib, Draw) and keep what it gets (GetDib).
#include <cctype>
#include <cstdint>
#include <memory>

#include <gdi/gdi.h>
#include <gdi/wingdi.h>
#include <kernel/errors.h>
#include <kernel/memory.h>
#include <kernel/text.h>
#include <ole/automation.h>

#include "dib_files.h"
#include "runner.h"
#include "values.h"

namespace kelvor::host {
namespace {

// Largest COLORREF: 0x00BBGGRR, the top byte unused.
constexpr std::int64_t kMaxColour = 0x00FFFFFF;
constexpr COLORREF kWhite = 0x00FFFFFF;

// The record of a failure names the command itself; the error says what
// went wrong with which operand.
kelvor::Error HelperError(DWORD code, std::string message) {
  kelvor::Error e;
  e.code = code;
  e.message = std::move(message);
  return e;
}

// An operand as the script wrote it, for a record whose operand could not
// be resolved.
std::string Written(const Argument& a) {
  if (a.kind == ArgKind::Reference) return "$" + a.text;
  if (a.kind == ArgKind::Text) return QuotedText(a.text);
  if (!a.hex) return std::to_string(a.integer);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  for (std::uint64_t v = a.bits; v != 0 || digits.empty(); v >>= 4) digits.insert(digits.begin(), kDigits[v & 0xF]);
  return "0x" + digits;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const char* CommandName(LineKind kind) {
  switch (kind) {
    case LineKind::WriteBmp: return "!bmp";
    case LineKind::WritePng: return "!png";
    case LineKind::ReadDib: return "!dib";
    case LineKind::Free: return "!free";
    case LineKind::MemoryDc: return "!dc";
    case LineKind::Rect: return "!rect";
    case LineKind::SaveDc: return "!savedc";
    default: return "!";
  }
}

// A remembered integer as a 64-bit number; false for values of any other
// kind (a text, an object), which are no handles or colours.
bool IntegerOf(const VARIANT& v, std::int64_t* out) {
  switch (v.vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
    case VT_INT: case VT_UINT: case VT_I8: case VT_UI8:
      break;
    default:
      return false;
  }
  VARIANT copy;
  VariantInit(&copy);
  VARIANT source = v;  // shallow: VariantChangeType leaves its source alone
  if (FAILED(VariantChangeType(&copy, &source, 0, VT_I8))) return false;
  *out = copy.llVal;
  return true;
}

}  // namespace

kelvor::Expected<std::uint32_t> Runner::HandleOperand(const Argument& a) {
  std::int64_t value = 0;
  if (a.kind == ArgKind::Integer) {
    if (a.hex) {
      if (a.bits > 0xFFFFFFFFu)
        return HelperError(ERROR_INVALID_HANDLE, "a handle has 32 bits, not " + Written(a));
      return static_cast<std::uint32_t>(a.bits);
    }
    value = a.integer;
  } else {
    auto it = values_.find(Lower(a.text));
    if (it == values_.end())
      return HelperError(ERROR_INVALID_HANDLE, "$" + a.text + " has no value yet");
    if (!IntegerOf(it->second, &value))
      return HelperError(ERROR_INVALID_HANDLE, "$" + a.text + " holds " + PlainValue(it->second) +
                                                            ", not a handle");
  }
  // Handles travel as OLE_HANDLE (signed) or as their unsigned bits.
  if (value < INT32_MIN || value > static_cast<std::int64_t>(UINT32_MAX))
    return HelperError(ERROR_INVALID_HANDLE, std::to_string(value) + " is not a 32-bit handle");
  return static_cast<std::uint32_t>(value);
}

kelvor::Expected<std::string> Runner::PathOperand(const Argument& a) {
  if (a.kind == ArgKind::Text) return a.text;
  auto it = values_.find(Lower(a.text));
  if (it == values_.end()) return HelperError(ERROR_BAD_PATHNAME, "$" + a.text + " has no value yet");
  if (it->second.vt != VT_BSTR || !it->second.bstrVal || SysStringLen(it->second.bstrVal) == 0)
    return HelperError(ERROR_BAD_PATHNAME, "$" + a.text + " holds " + PlainValue(it->second) +
                                                        ", not a path");
  return kelvor::BstrToUtf8(it->second.bstrVal);
}

Status Runner::Helper(const ScriptLine& line) {
  // A $NAME without a value is the script's fault, as in a call: the run ends.
  for (const Argument& a : line.args) {
    if (a.kind == ArgKind::Reference && values_.find(Lower(a.text)) == values_.end()) {
      kelvor::Error e;
      e.code = ERROR_INVALID_DATA;
      e.operation = "run script";
      e.message = "line " + std::to_string(line.number) + ": $" + a.text + " has no value yet";
      return e;
    }
  }
  const char* call = CommandName(line.kind);
  std::string shown = call;
  auto fail = [&](const kelvor::Error& e) {
    HostFailure(line, shown, call, e);
    return Status(std::monostate{});
  };

  switch (line.kind) {
    case LineKind::WriteBmp:
    case LineKind::WritePng:
    case LineKind::SaveDc: {
      auto handle = HandleOperand(line.args[0]);
      shown += " " + (handle ? std::to_string(*handle) : Written(line.args[0]));
      auto path = PathOperand(line.args[1]);
      shown += " " + (path ? QuotedText(*path) : Written(line.args[1]));
      if (!handle) return fail(handle.error());
      if (!path) return fail(path.error());
      if (line.kind == LineKind::SaveDc) {
        auto saved = WriteDcPng(static_cast<HDC>(*handle), *path);
        if (!saved) return fail(saved.error());
      } else {
        auto written = WriteDibFile(static_cast<HGLOBAL>(*handle), *path,
                                    line.kind == LineKind::WriteBmp ? PictureFormat::Bmp : PictureFormat::Png);
        if (!written) return fail(written.error());
      }
      HostLine(line, shown, call, {});
      return std::monostate{};
    }
    case LineKind::ReadDib: {
      auto path = PathOperand(line.args[0]);
      shown += " " + (path ? QuotedText(*path) : Written(line.args[0]));
      if (!path) return fail(path.error());
      auto block = ReadBmpFile(*path);
      if (!block) return fail(block.error());
      // The block is the script's: it frees it with !free or hands it over with SetDib.
      HostLine(line, shown, call, {{"hDib", {}, true, true, static_cast<OLE_HANDLE>(*block)}});
      return std::monostate{};
    }
    case LineKind::Free: {
      auto handle = HandleOperand(line.args[0]);
      shown += " " + (handle ? std::to_string(*handle) : Written(line.args[0]));
      if (!handle) return fail(handle.error());
      if (GlobalFree(static_cast<HGLOBAL>(*handle)) != 0) {
        const DWORD code = GetLastError();
        return fail(HelperError(code ? code : ERROR_INVALID_HANDLE,
                                std::to_string(*handle) + " is not a global memory block"));
      }
      HostLine(line, shown, call, {});
      return std::monostate{};
    }
    case LineKind::MemoryDc: {
      shown += " " + std::to_string(line.width) + " " + std::to_string(line.height);
      COLORREF colour = kWhite;
      if (!line.args.empty()) {
        std::int64_t value = 0;
        const Argument& a = line.args[0];
        bool known = false;
        if (a.kind == ArgKind::Integer) {
          value = a.hex ? static_cast<std::int64_t>(a.bits & 0x7FFFFFFFFFFFFFFFull) : a.integer;
          known = !(a.hex && a.bits > static_cast<std::uint64_t>(kMaxColour));
        } else if (auto it = values_.find(Lower(a.text)); it != values_.end()) {
          known = IntegerOf(it->second, &value);
        } else {
          return fail(HelperError(ERROR_INVALID_PARAMETER, "$" + a.text + " has no value yet"));
        }
        if (!known || value < 0 || value > kMaxColour)
          return fail(HelperError(ERROR_INVALID_PARAMETER,
                                  "a colour is 0x00BBGGRR (0 to 0x00FFFFFF); system colours have no RGB here"));
        colour = static_cast<COLORREF>(value);
        shown += " " + HexCode(static_cast<HRESULT>(colour));
      }
      const HDC dc = kelvor::gdi::CreateMemoryDC(static_cast<int>(line.width), static_cast<int>(line.height), colour);
      if (!dc)
        return fail(HelperError(ERROR_NOT_ENOUGH_MEMORY,
                                "no surface of " + std::to_string(line.width) + " x " + std::to_string(line.height)));
      dcs_.push_back(dc);
      HostLine(line, shown, call, {{"hDC", {}, true, true, static_cast<OLE_HANDLE>(dc)}});
      return std::monostate{};
    }
    case LineKind::Rect: {
      auto rect = std::make_unique<RECT>();
      rect->left = static_cast<LONG>(line.rect[0]);
      rect->top = static_cast<LONG>(line.rect[1]);
      rect->right = static_cast<LONG>(line.rect[2]);
      rect->bottom = static_cast<LONG>(line.rect[3]);
      for (long v : line.rect) shown += " " + std::to_string(v);
      // Draw takes the rectangle's address in a pointer-sized integer.
      const auto address = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(rect.get()));
      rects_.push_back(std::move(rect));
      HostLine(line, shown, call, {{"rect", {}, true, true, address}});
      return std::monostate{};
    }
    default:
      return std::monostate{};
  }
}

}  // namespace kelvor::host
