/*
 * Works the control's information dialog without a person, either to rename a file or to print the
 * texts the dialog shows. Both commands clear the queue of dialog actions and go through
 * OpenDialog, which gives the control a window, loads the file, calls DisplayProperties and
 * collects the log of modal windows. Actions must be queued before that call, because the dialog
 * has already ended when it returns. The commands then judge the outcome from the log, where
 * message boxes also appear.
 */
#include "dialog_commands.h"

#include <cstdio>
#include <vector>

#include <kernel/locale.h>
#include <kernel/text.h>
#include <ole/automation.h>
#include <ole/dispatch.h>
#include <ole/hresult.h>
#include <user/headless.h>

#include "dialogs.h"
#include "values.h"

namespace kelvor::host {
namespace {

namespace headless = kelvor::user::headless;

// The information dialog's template and its value controls, in the order
// the dialog exchanges them, with the names props prints.
constexpr int kInfoTemplate = 200;
// The same control that the table below lists as "name"; rename types into it.
constexpr int kNameBox = 201;
struct InfoText {
  int id;
  const char* name;
};
// The order here is the order of the lines props prints.
constexpr InfoText kInfoTexts[] = {
    {201, "name"},     {202, "size"},          {203, "dimensions"}, {204, "frames"},
    {205, "duration"}, {213, "frame_rate"},    {215, "video_streams"}, {216, "audio_channels"},
    {218, "codec"},    {220, "audio_format"},  {219, "folder"},     {206, "modified"},
};
// The control's window while the dialog runs: any size selects the
// language library, as a host's first window does.
constexpr long kWindowSide = 64;

void Complain(const char* command, const std::string& text) {
  const std::string line = std::string("kelvor: ") + command + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// One call by name; an empty text on success, else what failed.
std::string Invoke(IDispatch* control, const char* name, std::vector<VARIANT> args, WORD flags, VARIANT* out) {
  std::u16string name16 = kelvor::Utf8ToUtf16(name);
  LPOLESTR names[] = {name16.data()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = control->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return "the control has no member " + std::string(name);
  // Automation expects the last argument first. The copies are shallow and share their strings
  // with args, so they must not be used once args is cleared below.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO excep{};
  UINT argErr = 0;
  hr = control->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result, &excep, &argErr);
  // The arguments came by value, so callers can pass fresh strings such as Text(file) without
  // keeping them. Clearing a by-reference VARIANT does not touch the variable it points to, which
  // is how a property's value survives.
  for (VARIANT& a : args) VariantClear(&a);
  std::string why;
  if (hr == DISP_E_EXCEPTION) {
    // Must come before the fields are read, as a control may leave them to be filled in on demand.
    if (excep.pfnDeferredFillIn) excep.pfnDeferredFillIn(&excep);
    why = HexCode(excep.scode) + " " + QuotedText(kelvor::BstrToUtf8(excep.bstrDescription));
  } else if (FAILED(hr)) {
    why = HexCode(hr) + " " + QuotedText(HresultText(hr));
  } else if (result.vt == VT_ERROR && result.scode != S_OK) {
    why = HexCode(result.scode);
  }
  kelvor::ClearExcepInfo(&excep);
  // On success the result, with any memory it owns, passes to the caller who asked for it;
  // otherwise it is released here.
  if (out && why.empty()) *out = result;
  else VariantClear(&result);
  return why.empty() ? why : std::string(name) + " failed: " + why;
}

VARIANT Text(const std::string& s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = kelvor::BstrFromUtf8(s);
  return v;
}

VARIANT Long(LONG n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}

VARIANT Bool(bool b) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  // Automation's true is -1, not 1, so the C++ bool cannot be stored directly.
  v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

// The window, the file's information, then the dialog; the modal log of
// the dialog's call in *log. Empty on success, else why not.
std::string OpenDialog(Host& host, const std::string& file, bool readOnly, std::vector<headless::ModalRecord>* log) {
  // The order matters: dialogs are enabled and the window exists before the file is loaded, and
  // the file is loaded before its properties are asked for. Each step that fails returns its
  // reason at once.
  EnableDialogs();
  if (auto w = host.GiveWindow(kWindowSide, kWindowSide); !w) return w.error().ToString();
  (void)TakeDialogReport();
  IDispatch* control = host.Control();
  // Load, so that the preview has a picture to show.
  if (std::string why = Invoke(control, "Load", {Text(file), Long(0), Long(0), Long(1)}, DISPATCH_METHOD, nullptr);
      !why.empty())
    return why;
  (void)headless::TakeModalLog();
  // The modal log was emptied just before this call, so the one taken afterwards holds only what
  // this call showed. It is handed over even when the call fails.
  std::string why = Invoke(control, "DisplayProperties", {Long(0), Long(0), Bool(readOnly)}, DISPATCH_METHOD, nullptr);
  host.PumpWindowMessages();
  *log = headless::TakeModalLog();
  if (!why.empty()) return why;
  // A call without an error is not enough: the dialog must also appear in the log, or the caller
  // would read results from a dialog that never ran.
  for (const auto& r : *log)
    if (r.isDialog && r.dialog.templateId == kInfoTemplate) return {};
  return "the information dialog could not be shown (no dialog 200 in the language library)";
}

// Returns the first matching dialog or null. The pointer refers into log, so it is valid only
// while that vector lives unchanged.
const headless::DialogRecord* InfoDialog(const std::vector<headless::ModalRecord>& log) {
  for (const auto& r : log)
    if (r.isDialog && r.dialog.templateId == kInfoTemplate) return &r.dialog;
  return nullptr;
}

}  // namespace

// Types the new name into the dialog's name box and presses OK, then asks the control for the
// resulting path. Returns 0 only if the dialog closed with OK and the path could be read.
int RenameThroughDialog(Host& host, const std::string& file, const std::string& newName) {
  headless::ClearDialogQueue();
  // The actions are ordered: the text has to be in the box before OK is pressed.
  std::vector<headless::DialogAction> actions(2);
  actions[0].kind = headless::DialogAction::Kind::Text;
  actions[0].id = kNameBox;
  actions[0].value = newName;
  actions[1].kind = headless::DialogAction::Kind::Ok;
  headless::QueueDialogActions(std::move(actions));
  std::vector<headless::ModalRecord> log;
  if (std::string why = OpenDialog(host, file, false, &log); !why.empty()) {
    Complain("rename", why);
    return 1;
  }
  const headless::DialogRecord* dialog = InfoDialog(log);
  if (!dialog || dialog->result != IDOK) {
    // OK kept the dialog open: the control said why in a message box.
    std::string why = "the file was not renamed";
    // If there were several message boxes, the last one supplies the reason; with none, the
    // general text above stays.
    for (const auto& r : log)
      if (!r.isDialog) why = r.box.text;
    Complain("rename", file + ": " + why);
    return 1;
  }
  // The control stores a new BSTR here through the by-reference argument. It belongs to this
  // function, which frees it after copying the text.
  BSTR path = nullptr;
  VARIANT location;
  VariantInit(&location);
  location.vt = VT_BYREF | VT_BSTR;
  location.pbstrVal = &path;
  if (std::string why = Invoke(host.Control(), "Pathname", {location}, DISPATCH_PROPERTYGET, nullptr); !why.empty()) {
    Complain("rename", why);
    return 1;
  }
  const std::string renamed = kelvor::BstrToUtf8(path);
  SysFreeString(path);
  std::printf("%s -> %s\n", file.c_str(), renamed.c_str());
  return 0;
}

// Opens the dialog read-only and prints one line for each entry of kInfoTexts. Message boxes go to
// stderr and do not change the exit status.
int ShowProperties(Host& host, const std::string& file) {
  headless::ClearDialogQueue();
  std::vector<headless::ModalRecord> log;
  if (std::string why = OpenDialog(host, file, true, &log); !why.empty()) {
    Complain("props", why);
    return 1;
  }
  const headless::DialogRecord* dialog = InfoDialog(log);
  if (!dialog) return 1;
  std::string text;
  // Goes by the table rather than by the dialog's items, so the output has the same lines for each
  // file. An item the dialog lacks is printed with an empty text.
  for (const InfoText& t : kInfoTexts) {
    std::string value;
    for (const auto& [id, itemText] : dialog->items)
      if (id == t.id) value = itemText;
    text += std::string(t.name) + " = " + QuotedText(value) + "\n";
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  // What else the dialog showed (a preview that could not be made).
  for (const auto& r : log)
    if (!r.isDialog) Complain("props", "the dialog said: " + r.box.text);
  return 0;
}

}  // namespace kelvor::host
