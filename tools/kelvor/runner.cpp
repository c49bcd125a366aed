/*
 * Executes script lines against the hosted control and writes the outcome as plain text or one
 * JSON object. A call line looks up the member, turns its arguments into Slots typed by the
 * member's declared shape, calls Invoke, and reports the result, the result locations, and the
 * events and dialogs gathered with it. Values handed back are remembered by name, so a later line
 * can pass them as $name. A call the control refuses is a reported result; a line that cannot be
 * carried out returns an error with its line number.
 */
#include "runner.h"

#include <cctype>
#include <memory>
#include <vector>

#include <gdi/wingdi.h>
#include <kernel/locale.h>
#include <kernel/text.h>
#include <ole/automation.h>
#include <ole/dispatch.h>
#include <ole/hresult.h>

#include "dialogs.h"
#include "values.h"

namespace kelvor::host {

// One argument as Invoke receives it and, for a result location, the
// storage it points at. Slots are heap-allocated so that the pointer into
// holder stays valid however many slots a call has.
struct Slot {
  // Both start as VT_EMPTY, so the destructor can clear them even when MakeSlot gives up halfway.
  Slot() {
    VariantInit(&arg);
    VariantInit(&holder);
  }
  ~Slot() {
    // A by-reference arg only borrows the holder's storage; the value is freed once, through
    // holder.
    if ((arg.vt & VT_BYREF) == 0) VariantClear(&arg);
    VariantClear(&holder);
  }
  // A copy's arg would still point into the first slot's holder, and both would free the same
  // value.
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // Makes arg a reference to holder, which already holds a value of base.
  void PointAtHolder(VARTYPE base) {
    shown = true;
    if (base == VT_VARIANT) {
      // A VARIANT parameter takes a pointer to the whole holder; a typed one, such as VT_I4, takes
      // a pointer to the value inside it, so the holder's type tag stays as set before the call.
      arg.vt = VT_BYREF | VT_VARIANT;
      arg.pvarVal = &holder;
    } else {
      arg.vt = static_cast<VARTYPE>(VT_BYREF | base);
      arg.byref = &holder.llVal;  // every field of the union starts here
    }
  }

  VARIANT arg;
  VARIANT holder;
  bool shown = false;  // a result location: printed after the call
  std::string name;
};

namespace {

// The locale every call is made in: the user's, as an interactive host's.
constexpr LCID kCallLcid = LOCALE_USER_DEFAULT;

kelvor::Error LineFault(int line, const std::string& message) {
  kelvor::Error e;
  e.code = 13;  // ERROR_INVALID_DATA
  e.operation = "run script";
  e.message = "line " + std::to_string(line) + ": " + message;
  return e;
}

// The cast to unsigned char matters: tolower is undefined for the negative values a plain char can
// have for non-ASCII bytes. Names of remembered values go through here, so $Size and $size are the
// same.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct IntegerRange {
  bool isSigned;
  int bits;
};
// False for a type that is not an integer, with range left alone. VT_BOOL is not listed, so
// integers reach it through VariantChangeType.
bool IntegerTarget(VARTYPE vt, IntegerRange* range) {
  switch (vt) {
    case VT_I1: *range = {true, 8}; return true;
    case VT_UI1: *range = {false, 8}; return true;
    case VT_I2: *range = {true, 16}; return true;
    case VT_UI2: *range = {false, 16}; return true;
    case VT_I4: case VT_INT: case VT_ERROR: *range = {true, 32}; return true;
    case VT_UI4: case VT_UINT: *range = {false, 32}; return true;
    case VT_I8: case VT_INT_PTR: *range = {true, 64}; return true;
    case VT_UI8: case VT_UINT_PTR: *range = {false, 64}; return true;
    default: return false;
  }
}

// Stores an integer literal as vt: decimal values must lie in the type's
// range, hexadecimal ones are bit patterns that may fill its width.
HRESULT IntegerTo(const Argument& a, VARTYPE vt, VARIANT* out) {
  IntegerRange range{};
  if (!IntegerTarget(vt, &range)) return DISP_E_TYPEMISMATCH;
  std::uint64_t pattern = 0;
  if (a.hex) {
    // A shift by 64 would be undefined, hence the width test. For VT_UI1, 0xFF >> 8 is 0 and fits,
    // 0x100 >> 8 is 1 and overflows.
    if (range.bits < 64 && a.bits >> range.bits != 0) return DISP_E_OVERFLOW;
    pattern = a.bits;
  } else if (range.isSigned) {
    if (range.bits < 64) {
      // For VT_I2 this gives -32768 to 32767, so decimal 65535 overflows although hexadecimal
      // 0xFFFF is accepted and becomes -1.
      const std::int64_t lo = -(std::int64_t{1} << (range.bits - 1));
      const std::int64_t hi = (std::int64_t{1} << (range.bits - 1)) - 1;
      if (a.integer < lo || a.integer > hi) return DISP_E_OVERFLOW;
    }
    pattern = static_cast<std::uint64_t>(a.integer);
  } else {
    if (a.integer < 0) return DISP_E_OVERFLOW;
    if (range.bits < 64 && static_cast<std::uint64_t>(a.integer) >> range.bits != 0)
      return DISP_E_OVERFLOW;
    pattern = static_cast<std::uint64_t>(a.integer);
  }
  VariantInit(out);
  out->vt = vt;
  // The narrower signed types are reached through the unsigned type of the same width, which cuts
  // the pattern to size first: 0x80 for VT_I1 is stored as -128.
  switch (vt) {
    case VT_I1: out->cVal = static_cast<CHAR>(static_cast<std::uint8_t>(pattern)); break;
    case VT_UI1: out->bVal = static_cast<BYTE>(pattern); break;
    case VT_I2: out->iVal = static_cast<SHORT>(static_cast<std::uint16_t>(pattern)); break;
    case VT_UI2: out->uiVal = static_cast<USHORT>(pattern); break;
    case VT_I4: out->lVal = static_cast<LONG>(static_cast<std::uint32_t>(pattern)); break;
    case VT_INT: out->intVal = static_cast<INT>(static_cast<std::uint32_t>(pattern)); break;
    case VT_ERROR: out->scode = static_cast<SCODE>(static_cast<std::uint32_t>(pattern)); break;
    case VT_UI4: out->ulVal = static_cast<ULONG>(pattern); break;
    case VT_UINT: out->uintVal = static_cast<UINT>(pattern); break;
    case VT_I8: out->llVal = static_cast<LONGLONG>(pattern); break;
    case VT_INT_PTR: out->intptrVal = static_cast<LONG_PTR>(pattern); break;
    case VT_UI8: out->ullVal = pattern; break;
    case VT_UINT_PTR: out->uintptrVal = static_cast<ULONG_PTR>(pattern); break;
    default: return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

// natural converted to vt into *out (owned by the caller on success).
HRESULT ConvertTo(const Argument& a, const VARIANT& natural, VARTYPE vt, VARIANT* out) {
  VariantInit(out);
  if (vt == VT_VARIANT) return VariantCopy(out, &natural);
  IntegerRange range{};
  // Integer literals are converted from the literal's own value, not from natural: 0xFFFFFFFF has
  // a natural of VT_I4 -1, yet for VT_UI4 it gives 4294967295.
  if (a.kind == ArgKind::Integer && IntegerTarget(vt, &range)) return IntegerTo(a, vt, out);
  VARIANT source = natural;  // shallow: VariantChangeType does not change its source
  return VariantChangeType(out, &source, 0, vt);
}

// Events fired during a call, in the plain form: one line each, before the
// call's own line.
std::string PlainEvents(const std::vector<EventRecord>& events, std::size_t dropped) {
  std::string text;
  for (const EventRecord& e : events) {
    text += "  event " + e.name + "(";
    for (std::size_t j = 0; j < e.plainArgs.size(); ++j) {
      if (j) text += ", ";
      text += e.plainArgs[j];
    }
    text += ")\n";
  }
  if (dropped) text += "  (" + std::to_string(dropped) + " more events not shown)\n";
  return text;
}

// The same events as a JSON array of {"name", "args"} objects.
std::string JsonEvents(const std::vector<EventRecord>& events) {
  std::string text = "[";
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i) text += ", ";
    text += "{\"name\": " + JsonString(events[i].name) + ", \"args\": [";
    for (std::size_t j = 0; j < events[i].jsonArgs.size(); ++j) {
      if (j) text += ", ";
      text += events[i].jsonArgs[j];
    }
    text += "]}";
  }
  return text + "]";
}

}  // namespace

Runner::Runner(Host& host, bool json, std::FILE* out) : host_(host), json_(json), out_(out) {}

// Frees the remembered values and the device contexts in dcs_; out_ is not closed, so it stays the
// caller's.
Runner::~Runner() {
  for (auto& [name, value] : values_) VariantClear(&value);
  for (HDC dc : dcs_) (void)DeleteDC(dc);
}

void Runner::Write(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out_);
  // Results and what the control writes on stderr stay in order.
  std::fflush(out_);
}

void Runner::Remember(const std::string& name, const VARIANT& value) {
  VARIANT copy;
  VariantInit(&copy);
  // VariantCopyInd follows a by-reference value and copies what it points at, so the kept value
  // does not depend on the slot. If it fails, the earlier value stays.
  if (FAILED(VariantCopyInd(&copy, &value))) return;
  // The map takes over copy, so there is no clear here. For a name already known the old value is
  // freed before it is overwritten, as plain assignment of a VARIANT would lose it.
  auto [it, inserted] = values_.try_emplace(Lower(name), copy);
  if (!inserted) {
    VariantClear(&it->second);
    it->second = copy;
  }
}

Status Runner::Run(const ScriptLine& line) {
  switch (line.kind) {
    case LineKind::Call:
    case LineKind::Put:
      return Call(line);
    case LineKind::New: {
      Status s = host_.NewControl();
      // When the host step fails, no result line is written for it; the error goes back to the
      // caller with the line number.
      if (!s) return LineFault(line.number, "!new: " + s.error().ToString());
      HostLine(line, "!new", "!new", {});
      return std::monostate{};
    }
    case LineKind::Window: {
      Status s = host_.GiveWindow(line.width, line.height);
      if (!s) return LineFault(line.number, s.error().ToString());
      HostLine(line, "!window " + std::to_string(line.width) + " " + std::to_string(line.height),
               "!window", {});
      return std::monostate{};
    }
    case LineKind::Click: {
      Status s = host_.Click(line.x, line.y);
      if (!s) return LineFault(line.number, s.error().ToString());
      HostLine(line, "!click " + std::to_string(line.x) + " " + std::to_string(line.y), "!click", {});
      return std::monostate{};
    }
    case LineKind::Identity:
      return Identity(line);
    case LineKind::WriteBmp:
    case LineKind::WritePng:
    case LineKind::ReadDib:
    case LineKind::Free:
    case LineKind::MemoryDc:
    case LineKind::Rect:
    case LineKind::SaveDc:
      return Helper(line);
    case LineKind::Dialog:
      HostLine(line, QueueDialogLine(line), "!dialog", {});
      return std::monostate{};
  }
  return std::monostate{};
}

kelvor::Expected<std::unique_ptr<Slot>> Runner::MakeSlot(const Argument& a, const ValueType& t,
                                                         const std::string& name, int lineNumber) {
  auto slot = std::make_unique<Slot>();
  slot->name = name;
  switch (a.kind) {
    case ArgKind::Fresh: {
      const VARTYPE base = t.known ? t.base : VARTYPE{VT_VARIANT};
      // A VARIANT cannot hold a value tagged VT_VARIANT, so an untyped location starts as
      // VT_EMPTY; a typed one carries its base type, which is how it is printed and freed after
      // the call.
      slot->holder.vt = base == VT_VARIANT ? VARTYPE{VT_EMPTY} : base;
      slot->PointAtHolder(base);
      break;
    }
    case ArgKind::Null:
      // By-reference comes first: such a parameter gets a null pointer and stays out of the
      // printed results, as PointAtHolder is not called. A plain object or text gets a null of its
      // own type, an undeclared parameter a null text, and a number VT_NULL.
      if (t.known && t.byRef) {
        slot->arg.vt = static_cast<VARTYPE>(VT_BYREF | t.base);
        slot->arg.byref = nullptr;
      } else if (t.known && (t.base == VT_DISPATCH || t.base == VT_UNKNOWN)) {
        slot->arg.vt = t.base;  // a null object
      } else if (!t.known || t.base == VT_BSTR || t.base == VT_VARIANT) {
        slot->arg.vt = VT_BSTR;  // a null text
        slot->arg.bstrVal = nullptr;
      } else {
        slot->arg.vt = VT_NULL;
      }
      break;
    default: {
      VARIANT natural;
      VariantInit(&natural);
      switch (a.kind) {
        case ArgKind::Integer:
          // 0xFFFFFFFF becomes VT_I4 -1 here, while decimal 4294967295 is above INT32_MAX and
          // becomes VT_I8.
          if (a.hex && a.bits <= 0xFFFFFFFFu) {
            natural.vt = VT_I4;  // a 32-bit pattern, as hex is usually meant
            natural.lVal = static_cast<LONG>(static_cast<std::uint32_t>(a.bits));
          } else if (a.integer >= INT32_MIN && a.integer <= INT32_MAX) {
            natural.vt = VT_I4;
            natural.lVal = static_cast<LONG>(a.integer);
          } else {
            natural.vt = VT_I8;
            natural.llVal = a.integer;
          }
          break;
        case ArgKind::Real:
          natural.vt = VT_R8;
          natural.dblVal = a.real;
          break;
        case ArgKind::Boolean:
          natural.vt = VT_BOOL;
          natural.boolVal = a.boolean ? VARIANT_TRUE : VARIANT_FALSE;
          break;
        case ArgKind::Text:
          natural.vt = VT_BSTR;
          natural.bstrVal = kelvor::BstrFromUtf8(a.text);
          break;
        case ArgKind::Reference: {
          auto it = values_.find(Lower(a.text));
          if (it == values_.end())
            return LineFault(lineNumber, "$" + a.text + " has no value yet");
          if (FAILED(VariantCopy(&natural, &it->second)))
            return LineFault(lineNumber, "$" + a.text + " cannot be copied");
          break;
        }
        default:
          break;
      }
      VARIANT converted;
      // On success the converted value moves into the slot as a plain structure copy and is freed
      // there, so it is not cleared here; natural is then spare and is freed at once. A parameter
      // of unknown type skips the conversion and takes natural.
      if (t.known && SUCCEEDED(ConvertTo(a, natural, t.base, &converted))) {
        VariantClear(&natural);
        if (t.byRef) {
          slot->holder = converted;
          slot->PointAtHolder(t.base);
        } else {
          slot->arg = converted;
        }
      } else {
        // Not convertible here: passed as it is, so that the control's
        // dispatcher gives its own answer (a type mismatch).
        slot->arg = natural;
      }
      break;
    }
  }
  return slot;
}

Status Runner::Call(const ScriptLine& line) {
  IDispatch* control = host_.Control();
  if (!control) return LineFault(line.number, "there is no control");
  const bool put = line.kind == LineKind::Put;
  const std::string call = put ? "put " + line.name : line.name;

  std::u16string name16 = kelvor::Utf8ToUtf16(line.name);
  LPOLESTR names[] = {name16.data()};
  DISPID id = DISPID_UNKNOWN;
  // An unknown name is not a line fault: hr skips the call below and is reported like a refusal by
  // the control.
  HRESULT hr = control->GetIDsOfNames(GUID_NULL, names, 1, kCallLcid, &id);

  std::vector<std::unique_ptr<Slot>> slots;
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO excep{};
  UINT argErr = 0;
  if (SUCCEEDED(hr)) {
    const std::vector<MemberShape>& members = host_.Members();
    const MemberShape* shape = put ? PutShape(members, id) : CallShape(members, id);
    std::vector<Argument> args = line.args;
    std::vector<ValueType> types;
    std::vector<std::string> paramNames;
    WORD flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET;  // unknown shape: as Basic hosts call
    if (put) {
      flags = shape && shape->kind == MemberKind::PropertyPutRef ? DISPATCH_PROPERTYPUTREF
                                                                  : DISPATCH_PROPERTYPUT;
      ValueType value;
      // For a property the type is that of its value; for a put member the value is the last
      // parameter, after any indexes.
      if (shape && shape->kind == MemberKind::Property) value = shape->result;
      else if (shape && !shape->params.empty()) value = shape->params.back().type;
      value.byRef = false;  // a put passes the value itself
      // One type and one name are pushed for a put, and the loop below reads both by argument
      // index, so a put line must not carry more than one argument.
      types.push_back(value);
      paramNames.push_back("value");
    } else if (shape) {
      flags = shape->kind == MemberKind::Method ? DISPATCH_METHOD : DISPATCH_PROPERTYGET;
      // A property get without its argument gets a fresh result location.
      if (shape->kind == MemberKind::PropertyGet) {
        // Starts after the arguments given and stops at the first parameter that is not by
        // reference. With parameters (index, by-reference value) and one argument, i = 1 adds one
        // location; with no argument, i = 0 stops at index and adds none, leaving the control to
        // answer.
        for (std::size_t i = args.size(); i < shape->params.size() && shape->params[i].type.byRef; ++i) {
          Argument fresh;
          fresh.kind = ArgKind::Fresh;
          args.push_back(fresh);
        }
      }
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (!put) {
        const bool declared = shape && i < shape->params.size();
        types.push_back(declared ? shape->params[i].type : ValueType{});
        paramNames.push_back(declared ? shape->params[i].name : "arg" + std::to_string(i + 1));
      }
      auto slot = MakeSlot(args[i], types[i], paramNames[i], line.number);
      if (!slot) return slot.error();
      slots.push_back(std::move(*slot));
    }

    std::vector<VARIANT> reversed;
    reversed.reserve(slots.size());
    // Invoke expects the arguments last first: a, b, c go in as c, b, a. The entries are shallow
    // copies; the slots still own the values, and entries for result locations point into the
    // slots' holders.
    for (std::size_t i = slots.size(); i-- > 0;) reversed.push_back(slots[i]->arg);
    // A property put must name its value argument with DISPID_PROPERTYPUT; other calls pass no
    // named arguments.
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), put ? &putId : nullptr,
                      static_cast<UINT>(reversed.size()), put ? 1u : 0u};
    hr = control->Invoke(id, GUID_NULL, kCallLcid, flags, &params, &result, &excep, &argErr);
    // A server may leave excep's texts to be filled in on demand, so this has to run before the
    // description is read.
    if (hr == DISP_E_EXCEPTION && excep.pfnDeferredFillIn) excep.pfnDeferredFillIn(&excep);
    // What the call asked of the control's window (a repaint) belongs to it.
    host_.PumpWindowMessages();
    // A callee may replace a by-reference BSTR or object: what the holder
    // now has is what it handed back, and the slot frees it.
  }

  const std::vector<EventRecord> events = host_.TakeEvents();
  const std::size_t dropped = host_.DroppedEvents();
  const DialogReport dialogs = TakeDialogs(line);
  const bool exception = hr == DISP_E_EXCEPTION;
  const std::string description = exception ? kelvor::BstrToUtf8(excep.bstrDescription) : "";
  std::string failureText;
  if (FAILED(hr) && !exception) {
    failureText = HresultText(hr);
    // argErr counts in the reversed list: with 3 arguments, 0 means argument 3 and 2 means
    // argument 1. A value outside the list is not shown.
    if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND) && argErr < slots.size())
      failureText += " (argument " + std::to_string(slots.size() - argErr) + ")";
  }

  std::string text;
  if (json_) {
    text = "{\"line\": " + std::to_string(line.number) + ", \"call\": " + JsonString(call) +
           ", \"hr\": \"" + HexCode(hr) + "\", \"result\": ";
    text += SUCCEEDED(hr) && result.vt != VT_EMPTY ? JsonValue(result) : "null";
    text += ", \"exception\": ";
    text += exception ? "{\"scode\": \"" + HexCode(excep.scode) + "\", \"description\": " +
                            JsonString(description) + "}"
                      : "null";
    text += ", \"out\": {";
    bool first = true;
    if (SUCCEEDED(hr)) {
      for (const auto& s : slots) {
        if (!s->shown) continue;
        if (!first) text += ", ";
        first = false;
        text += JsonString(s->name) + ": " + JsonValue(s->holder);
      }
    }
    text += "}, \"events\": " + JsonEvents(events) + dialogs.json + "}\n";
  } else {
    text += PlainEvents(events, dropped) + dialogs.plain;
    if (exception) {
      text += call + " !! " + HexCode(excep.scode) + " " + QuotedText(description) + "\n";
    } else if (FAILED(hr)) {
      text += call + " !! " + HexCode(hr) + " " + QuotedText(failureText) + "\n";
    } else {
      text += call + " -> " + PlainValue(result) + "\n";
      for (const auto& s : slots)
        if (s->shown) text += "  " + s->name + " = " + PlainValue(s->holder) + "\n";
    }
  }
  Write(text);

  // Done after printing and for successful calls alone, so a failed call leaves the remembered
  // values as they were. The result is stored last and wins over a parameter with the member's
  // name.
  if (SUCCEEDED(hr)) {
    for (const auto& s : slots)
      if (s->shown) Remember(s->name, s->holder);
    if (result.vt != VT_EMPTY && result.vt != VT_ERROR) Remember(line.name, result);
  }
  VariantClear(&result);
  kelvor::ClearExcepInfo(&excep);
  // A call the control refused ends here too: the failure is in the output, and the script line
  // itself counts as carried out.
  return std::monostate{};
}

Status Runner::Identity(const ScriptLine& line) {
  // An empty ProgID or event interface name is passed as not present, so it goes out as VT_NULL
  // and not as an empty text.
  const std::string progId = host_.RegisteredProgId();
  HostLine(line, "!identity", "!identity",
           {
               {"class", host_.ClassName(), true, false, 0},
               {"clsid", kelvor::GuidToString(host_.ClassId()), true, false, 0},
               {"progid", progId, !progId.empty(), false, 0},
               {"interface", host_.InterfaceName(), true, false, 0},
               {"events", host_.EventInterfaceName(), !host_.EventInterfaceName().empty(), false, 0},
           });
  return std::monostate{};
}

void Runner::HostLine(const ScriptLine& line, const std::string& shown, const char* call,
                      const std::vector<HostValue>& values) {
  const std::vector<EventRecord> events = host_.TakeEvents();
  const std::size_t dropped = host_.DroppedEvents();
  const DialogReport dialogs = TakeDialogs(line);
  // The values become VARIANTs so that the formatters and Remember used for calls serve them as
  // well.
  std::vector<VARIANT> kept(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const HostValue& v = values[i];
    VARIANT& value = kept[i];
    VariantInit(&value);
    if (!v.present) {
      value.vt = VT_NULL;
    } else if (v.isInteger && v.integer >= INT32_MIN && v.integer <= INT32_MAX) {
      value.vt = VT_I4;
      value.lVal = static_cast<LONG>(v.integer);
    } else if (v.isInteger) {
      value.vt = VT_I8;
      value.llVal = v.integer;
    } else {
      value.vt = VT_BSTR;
      value.bstrVal = kelvor::BstrFromUtf8(v.text);
    }
  }
  std::string text;
  if (json_) {
    text = "{\"line\": " + std::to_string(line.number) + ", \"call\": " + JsonString(call) +
           ", \"hr\": \"0x00000000\", \"result\": null, \"exception\": null, \"out\": {";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) text += ", ";
      text += JsonString(values[i].name) + ": " + JsonValue(kept[i]);
    }
    text += "}, \"events\": " + JsonEvents(events) + dialogs.json + "}\n";
  } else {
    text += PlainEvents(events, dropped) + dialogs.plain;
    text += shown + "\n";
    for (std::size_t i = 0; i < values.size(); ++i)
      text += std::string("  ") + values[i].name + " = " + PlainValue(kept[i]) + "\n";
  }
  Write(text);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Remember keeps a copy of its own, so the one here is freed right after; a later line can
    // then use, say, $clsid.
    Remember(values[i].name, kept[i]);
    VariantClear(&kept[i]);
  }
}

void Runner::HostFailure(const ScriptLine& line, const std::string& shown, const char* call,
                         const kelvor::Error& error) {
  const std::vector<EventRecord> events = host_.TakeEvents();
  const std::size_t dropped = host_.DroppedEvents();
  const DialogReport dialogs = TakeDialogs(line);
  // Code 0 would become S_OK and read as success, so ERROR_INVALID_FUNCTION stands in. A code of
  // 87 gives 0x80070057.
  const HRESULT hr = HRESULT_FROM_WIN32(error.code ? error.code : ERROR_INVALID_FUNCTION);
  const std::string description = std::string(call) + ": " + error.ToString();
  std::string text;
  if (json_) {
    text = "{\"line\": " + std::to_string(line.number) + ", \"call\": " + JsonString(call) +
           ", \"hr\": \"" + HexCode(hr) + "\", \"result\": null, \"exception\": {\"scode\": \"" +
           HexCode(hr) + "\", \"description\": " + JsonString(description) +
           "}, \"out\": {}, \"events\": " + JsonEvents(events) + dialogs.json + "}\n";
  } else {
    text += PlainEvents(events, dropped) + dialogs.plain;
    text += shown + " !! " + HexCode(hr) + " " + QuotedText(description) + "\n";
  }
  Write(text);
  // Noted with its line number as well as printed, since this method returns nothing that tells of
  // the failure.
  helperFailures_.push_back("line " + std::to_string(line.number) + ": " + description);
}

DialogReport Runner::TakeDialogs(const ScriptLine& line) {
  DialogReport report = TakeDialogReport();
  for (const std::string& f : report.failures)
    helperFailures_.push_back("line " + std::to_string(line.number) + ": " + f);
  return report;
}

}  // namespace kelvor::host
