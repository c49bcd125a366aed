/*
 * Connects a script's dialog lines with the modal dialogs of the headless window backend. Actions
 * are queued before the call that opens a dialog and handed to the backend in one batch; what was
 * shown, and what could not be played, is fetched afterwards from the backend's log and failure
 * list. Queuing switches on window surfaces and the save handler first, so that a save action
 * finds pixels and ends in the PNG writer. The report is built in one pass in two forms, indented
 * text and a JSON member.
 */
#include "dialogs.h"

#include <gdi/gdi.h>
#include <gdi/wingdi.h>
#include <user/dialog.h>
#include <user/headless.h>

#include "dib_files.h"
#include "values.h"

namespace kelvor::host {
namespace {

namespace headless = kelvor::user::headless;

// Writes what a control shows as PNG: its window surface (white where
// nothing was painted yet).
std::string SaveControl(HWND control, const std::string& path) {
  kelvor::gdi::SurfaceImage image;
  // No surface is not an error by itself: the picture is then made up as white pixels of the
  // client area's size. It becomes one when the window has no client rectangle either.
  if (!kelvor::gdi::GetWindowSurface(control, &image)) {
    RECT client{};
    if (!GetClientRect(control, &client)) return "no such window";
    // A client rectangle starts at 0,0, so right and bottom are its width and height.
    image.width = client.right;
    image.height = client.bottom;
    image.pixels.assign(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height),
                        0x00FFFFFFu);
  }
  if (image.width <= 0 || image.height <= 0) return "the control has no area to save";
  // The pixels go through a memory DC because WriteDcPng takes a DC, not a pixel array.
  const HDC dc = kelvor::gdi::CreateMemoryDC(image.width, image.height, 0x00FFFFFF);
  if (!dc) return "no memory surface of " + std::to_string(image.width) + " x " + std::to_string(image.height);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = image.width;
  info.bmiHeader.biHeight = -image.height;  // the pixels are top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::string why;
  // The result is the number of rows copied, so 0 means failure.
  if (!SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(image.width), static_cast<DWORD>(image.height), 0, 0, 0,
                         static_cast<UINT>(image.height), image.pixels.data(), &info, DIB_RGB_COLORS)) {
    why = "the control's picture could not be copied";
  } else if (auto written = WriteDcPng(dc, path); !written) {
    why = written.error().ToString();
  }
  (void)DeleteDC(dc);
  // Empty when the PNG was written; any other text is the reason it was not.
  return why;
}

// The id and text are copied for every kind, including those such as Ok whose line shows neither.
headless::DialogAction ToAction(const DialogStep& step) {
  using K = headless::DialogAction::Kind;
  headless::DialogAction a;
  switch (step.kind) {
    case DialogStep::Kind::Text: a.kind = K::Text; break;
    case DialogStep::Kind::Click: a.kind = K::Click; break;
    case DialogStep::Kind::Ok: a.kind = K::Ok; break;
    case DialogStep::Kind::Cancel: a.kind = K::Cancel; break;
    case DialogStep::Kind::Save: a.kind = K::Save; break;
  }
  a.id = static_cast<int>(step.id);
  a.value = step.text;
  return a;
}

const char* Closed(INT_PTR result) {
  if (result == IDOK) return "ok";
  if (result == IDCANCEL) return "cancel";
  return "other";
}

}  // namespace

void EnableDialogs() {
  static bool enabled = false;
  if (enabled) return;
  enabled = true;
  kelvor::gdi::EnableWindowSurfaces();
  headless::SetDialogSaveHandler(SaveControl);
  headless::SetMessageBoxAnswer(0);  // no such button: each box's default
}

// The returned text is rebuilt from the parsed steps, not copied from the source line. A click on
// 5 followed by OK reads "!dialog click 5 ok".
std::string QueueDialogLine(const ScriptLine& line) {
  EnableDialogs();
  std::vector<headless::DialogAction> actions;
  std::string shown = "!dialog";
  for (const DialogStep& step : line.dialog) {
    actions.push_back(ToAction(step));
    switch (step.kind) {
      case DialogStep::Kind::Text: shown += " text " + std::to_string(step.id) + " " + QuotedText(step.text); break;
      case DialogStep::Kind::Click: shown += " click " + std::to_string(step.id); break;
      case DialogStep::Kind::Ok: shown += " ok"; break;
      case DialogStep::Kind::Cancel: shown += " cancel"; break;
      case DialogStep::Kind::Save: shown += " save " + std::to_string(step.id) + " " + QuotedText(step.text); break;
    }
  }
  headless::QueueDialogActions(std::move(actions));
  return shown;
}

DialogReport TakeDialogReport() {
  DialogReport report;
  const std::vector<headless::ModalRecord> log = headless::TakeModalLog();
  std::string json;
  for (const headless::ModalRecord& r : log) {
    // Text already in json means an earlier record was added, so the separator goes in front of
    // every record but the first.
    if (!json.empty()) json += ", ";
    if (r.isDialog) {
      const headless::DialogRecord& d = r.dialog;
      report.plain += "  dialog " + std::to_string(d.templateId) + " " + QuotedText(d.caption) + " -> " +
                      Closed(d.result) + "\n";
      json += "{\"template\": " + std::to_string(d.templateId) + ", \"caption\": " + JsonString(d.caption) +
              ", \"items\": {";
      for (std::size_t i = 0; i < d.items.size(); ++i) {
        report.plain += "    " + std::to_string(d.items[i].first) + " = " + QuotedText(d.items[i].second) + "\n";
        if (i) json += ", ";
        json += "\"" + std::to_string(d.items[i].first) + "\": " + JsonString(d.items[i].second);
      }
      json += std::string("}, \"closed\": \"") + Closed(d.result) + "\"}";
    } else {
      const headless::MessageBoxRecord& b = r.box;
      report.plain += "  message box " + QuotedText(b.caption) + " " + QuotedText(b.text) + " -> " +
                      std::to_string(b.answer) + "\n";
      json += "{\"message_box\": {\"caption\": " + JsonString(b.caption) + ", \"text\": " + JsonString(b.text) +
              ", \"style\": " + std::to_string(b.type) + "}, \"answer\": " + std::to_string(b.answer) + "}";
    }
  }
  // The leading comma lets the caller append this to a record that already has members; with an
  // empty log json stays empty and nothing needs removing.
  if (!log.empty()) report.json = ", \"dialogs\": [" + json + "]";
  // Fetched even when the log is empty, so an action is reported as failed although no dialog
  // appeared.
  for (std::string& f : headless::TakeDialogFailures()) report.failures.push_back("!dialog: " + f);
  return report;
}

}  // namespace kelvor::host
