/*
 * Checks a command line into a SheetRequest, then carries that request through to a written PNG.
 * MakeSheet first settles everything that can refuse the whole job: the control, the file's facts,
 * the cell size and the surface size. Only then does it create the sheet's device context and draw
 * the header and the cells row by row. The layout is worked out from the top down, so the header's
 * height fixes the cells' positions. A frame that fails is noted and leaves its cell without a
 * picture, while the rest of the sheet is still drawn and written.
 */
#include "sheet.h"

#include <cmath>
#include <cstdio>

#include <avifile/avifile.h>
#include <gdi/gdi.h>
#include <gdi/wingdi.h>
#include <kernel/memory.h>
#include <ole/automation.h>

#include "control_calls.h"
#include "dib_files.h"
#include "media_facts.h"
#include "values.h"

namespace kelvor::host {
namespace {

// Room around and between the pictures, in pixels.
constexpr int kMargin = 8;
constexpr int kGap = 8;
// A sheet wider than this is no picture a person looks at whole.
constexpr int kMaxWidth = 8192;
constexpr int kMaxCells = 400;  // 20 x 20
constexpr COLORREF kPaper = RGB(255, 255, 255);
constexpr COLORREF kInk = RGB(0, 0, 0);
constexpr COLORREF kFrameBack = RGB(32, 32, 32);

kelvor::Error Usage(std::string message) {
  kelvor::Error e;
  e.code = 87;  // ERROR_INVALID_PARAMETER
  e.operation = "sheet";
  e.message = std::move(message);
  return e;
}

// The text goes out through fwrite, not as a printf format, so a % in a file name is printed as it
// stands.
void Complain(const std::string& text) {
  const std::string line = "kelvor: sheet: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Accepts plain decimal digits only, so signs and blanks are refused. The limit of six digits and
// the test for empty text keep std::stoi from throwing. On failure *out is left as it was.
bool Number(const std::string& text, int lowest, int highest, int* out) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const int v = std::stoi(text);
  if (v < lowest || v > highest) return false;
  *out = v;
  return true;
}

// m:ss.cc, with hours in front past an hour.
std::string TimeText(double seconds) {
  // NaN, infinity and negative times become 0, which keeps llround within what it can represent
  // for such input.
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  // Rounding once, before the split, lets a carry reach the minutes: 59.999 s becomes 6000
  // hundredths and prints as 1:00.00, not 0:60.00. 3723.5 s gives 372350, hence 1:02:03.50.
  const long long centis = std::llround(seconds * 100);
  const long long h = centis / 360000, m = (centis / 6000) % 60, s = (centis / 100) % 60, c = centis % 100;
  char buf[48];
  if (h > 0) std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%02lld", h, m, s, c);
  else std::snprintf(buf, sizeof buf, "%lld:%02lld.%02lld", m, s, c);
  return buf;
}

std::string HeaderDetails(const MediaFacts& m) {
  char buf[256];
  // snprintf cuts an overlong decoder name at the buffer's end; the audio part is appended to the
  // string afterwards and so is not cut.
  std::snprintf(buf, sizeof buf, "%s (%d frames at %.3g/s) | %d x %d | %s (%s)", TimeText(m.seconds).c_str(),
                m.frames, m.framesPerSecond, m.width, m.height < 0 ? -m.height : m.height, m.fourcc.c_str(),
                m.decoder.c_str());
  std::string s = buf;
  if (m.audio) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", unsigned{m.audio->tag});
    s += " | audio " + (m.audio->label.empty() ? std::string(hex) : m.audio->label) + ", " +
         std::to_string(m.audio->channels) + " ch, " + std::to_string(m.audio->sampleRate) + " Hz";
  } else {
    s += " | no audio";
  }
  return s;
}

// Owns one font for a scope, so the early returns of MakeSheet release it too. Copying is deleted
// because two holders would delete the same handle.
struct FontHolder {
  HFONT font;
  explicit FontHolder(int pixels, LONG weight)
      : font(CreateFontA(-pixels, 0, 0, 0, weight, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans")) {}
  ~FontHolder() {
    if (font) (void)DeleteObject(font);
  }
  FontHolder(const FontHolder&) = delete;
  FontHolder& operator=(const FontHolder&) = delete;
};

// Draws the packed DIB in block centred in box; false when it cannot be read.
bool DrawBlock(HDC dc, HGLOBAL block, const RECT& box) {
  auto layout = MeasureBlock(block);
  if (!layout) return false;
  const auto* dib = static_cast<const std::uint8_t*>(GlobalLock(block));
  if (!dib) return false;
  // A negative height marks a top-down DIB; only its magnitude is used for placing. The header
  // passed to SetDIBitsToDevice keeps the sign, which tells it the row order.
  const int w = layout->width, h = layout->height < 0 ? -layout->height : layout->height;
  // Half the spare room goes on either side: a picture 160 wide in a box 246 wide starts 43 pixels
  // in.
  const int x = static_cast<int>(box.left + (box.right - box.left - w) / 2);
  const int y = static_cast<int>(box.top + (box.bottom - box.top - h) / 2);
  const int lines = SetDIBitsToDevice(dc, x, y, static_cast<DWORD>(w), static_cast<DWORD>(h), 0, 0, 0,
                                      static_cast<UINT>(h), dib + layout->BitsOffset(),
                                      reinterpret_cast<const BITMAPINFO*>(dib), DIB_RGB_COLORS);
  (void)GlobalUnlock(block);
  return lines > 0;
}

}  // namespace

kelvor::Expected<SheetRequest> ParseSheetArguments(const std::vector<std::string>& args) {
  SheetRequest r;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool takesValue = a == "--grid" || a == "--width" || a == "--module";
    // Tested before any branch reads args[++i], so an option at the very end cannot index past the
    // list.
    if (takesValue && i + 1 >= args.size()) return Usage(a + " needs a value");
    if (a == "--grid") {
      const std::string& v = args[++i];
      // Splits at the first x: "4x3" gives 4 columns and 3 rows. "4x" and "4x3x2" fail because the
      // part after it must be digits alone.
      const std::size_t x = v.find('x');
      if (x == std::string::npos || !Number(v.substr(0, x), 1, 20, &r.columns) ||
          !Number(v.substr(x + 1), 1, 20, &r.rows))
        return Usage("--grid takes CxR, each from 1 to 20, not '" + v + "'");
    } else if (a == "--width") {
      // The increment happens in the condition, so args[i] in the message is already the value,
      // not the option.
      if (!Number(args[++i], 64, kMaxWidth, &r.width))
        return Usage("--width takes a number from 64 to " + std::to_string(kMaxWidth) + ", not '" + args[i] + "'");
    } else if (a == "--module") {
      r.module = args[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option '" + a + "'");
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return Usage("takes a media file and an output file (.png)");
  r.file = positional[0];
  r.out = positional[1];
  if (FormatOfPath(r.out) != PictureFormat::Png) return Usage("the output file '" + r.out + "' must end in .png");
  if (r.columns * r.rows > kMaxCells) return Usage("at most 400 frames");
  return r;
}

// Returns 1 without writing when the file or layout is refused, and also 1 when the sheet was
// written but some frame failed.
int MakeSheet(Host& host, const SheetRequest& request) {
  IDispatch* control = host.Control();
  if (!control) return 1;
  (void)host.GiveWindow(160, 120);  // error texts from the language library

  std::vector<VARIANT> info = {TextArg(request.file)};
  const CallAnswer got = CallMethod(control, "GetFileInfo", info);
  // The argument's string is released here for success and failure alike; got holds its own answer
  // and stays usable.
  VariantClear(&info[0]);
  if (got.Failed()) {
    const std::string reason = kelvor::AviLastErrorText();
    Complain("GetFileInfo " + request.file + " failed: " + got.Describe() + (reason.empty() ? "" : " (" + reason + ")"));
    return 1;
  }
  std::string name;
  (void)GetText(control, "FileName", &name);
  HRESULT hr = S_OK;
  std::string reason;
  const std::optional<MediaFacts> facts = ReadMediaFacts(request.file, &hr, &reason);
  // Zero dimensions are refused here because the width is a divisor below.
  if (!facts || !facts->hasFormat || facts->width == 0 || facts->height == 0) {
    Complain("cannot read the video of " + request.file + ": " + HexCode(hr) + (reason.empty() ? "" : " (" + reason + ")"));
    return 1;
  }

  const int columns = request.columns, rows = request.rows;
  // With the defaults, (1024 - 16 - 24) / 4 = 246. Pixels lost to the division widen the right
  // margin. Many columns on a narrow sheet can make this negative, which the next test also
  // catches.
  const int cellWidth = (request.width - 2 * kMargin - (columns - 1) * kGap) / columns;
  if (cellWidth < 8) {
    Complain("the sheet is too narrow for " + std::to_string(columns) + " columns");
    return 1;
  }
  const int frameHeight = facts->height < 0 ? -facts->height : facts->height;
  // Keeps the film's aspect: 246 wide for a 320 x 240 film gives 184.5, rounded to 185. At least
  // 1, so a very flat film still has a box.
  const int boxHeight = std::max(1, static_cast<int>(std::lround(static_cast<double>(cellWidth) * frameHeight / facts->width)));
  // The sheet's height depends on the text heights, so the fonts are measured in a throwaway
  // context before the real one can be sized.
  const HDC measure = kelvor::gdi::CreateMemoryDC(1, 1, kPaper);
  FontHolder title(kSheetTitlePixels, FW_BOLD), text(kSheetTextPixels, FW_NORMAL);
  SIZE titleSize{}, textSize{};
  (void)SelectObject(measure, title.font);
  (void)GetTextExtentPoint32A(measure, "Ag", -1, &titleSize);
  (void)SelectObject(measure, text.font);
  (void)GetTextExtentPoint32A(measure, "Ag", -1, &textSize);
  (void)SelectObject(measure, 0);
  (void)DeleteDC(measure);
  const int headerHeight = kMargin + titleSize.cy + 2 + textSize.cy + kMargin;
  const int cellHeight = boxHeight + 2 + textSize.cy;
  // If the text heights were 21 and 14, the header would take 53 and a cell 201, so four rows need
  // 53 + 804 + 24 + 8 = 889.
  const int height = headerHeight + rows * cellHeight + (rows - 1) * kGap + kMargin;
  // Widened before multiplying, so the product cannot overflow an int.
  if (static_cast<std::size_t>(request.width) * static_cast<std::size_t>(height) > kelvor::gdi::kMaxSurfacePixels ||
      height > kelvor::gdi::kMaxSurfaceSide) {
    Complain("a sheet of " + std::to_string(request.width) + " x " + std::to_string(height) + " is too large");
    return 1;
  }
  const HDC dc = kelvor::gdi::CreateMemoryDC(request.width, height, kPaper);
  if (!dc) {
    Complain("no memory device context of " + std::to_string(request.width) + " x " + std::to_string(height));
    return 1;
  }
  (void)SetBkMode(dc, TRANSPARENT);
  (void)SetTextColor(dc, kInk);

  // The header: the name, then what the film is.
  (void)SelectObject(dc, title.font);
  // DT_NOPREFIX matters for names: without it an & would be taken as an underline mark and vanish.
  RECT line{kMargin, kMargin, request.width - kMargin, kMargin + titleSize.cy};
  (void)DrawTextA(dc, name.c_str(), -1, &line, DT_SINGLELINE | DT_NOPREFIX);
  (void)SelectObject(dc, text.font);
  line = RECT{kMargin, kMargin + titleSize.cy + 2, request.width - kMargin, headerHeight - kMargin};
  (void)DrawTextA(dc, HeaderDetails(*facts).c_str(), -1, &line, DT_SINGLELINE | DT_NOPREFIX);

  // Frames evenly spaced from the first to the last, as chosen exactly.
  const int cells = columns * rows;
  const std::int32_t length = std::max<std::int32_t>(facts->frames, 1);
  const HBRUSH back = CreateSolidBrush(kFrameBack);
  std::vector<std::string> failures;
  for (int i = 0; i < cells; ++i) {
    // For 16 cells and 100 frames, cell 0 gives 1, cell 1 gives 1 + round(6.6) = 8 and cell 15
    // gives 100. A single cell would divide by zero, hence its own case. A clip with fewer frames
    // than cells repeats some.
    const std::int32_t frame =
        cells == 1 ? 1 : static_cast<std::int32_t>(1 + std::llround(static_cast<double>(i) * (length - 1) / (cells - 1)));
    const int cx = kMargin + (i % columns) * (cellWidth + kGap);
    const int cy = headerHeight + (i / columns) * (cellHeight + kGap);
    const RECT box{cx, cy, cx + cellWidth, cy + boxHeight};
    (void)FillRect(dc, &box, back);
    // Load takes width before height, GetDib height before width; swapping either pair would
    // distort the fit.
    CallAnswer a = Load(control, request.file, cellWidth, boxHeight, frame);
    HGLOBAL block = 0;
    if (!a.Failed()) a = GetDib(control, boxHeight, cellWidth, frame, &block);
    (void)host.TakeEvents();
    if (a.Failed()) {
      failures.push_back("frame " + std::to_string(frame) + ": " + a.Describe());
    } else {
      // The block belongs to this loop once GetDib succeeds, so it is freed whether or not it
      // could be drawn.
      if (!DrawBlock(dc, block, box)) failures.push_back("frame " + std::to_string(frame) + ": its picture cannot be drawn");
      (void)GlobalFree(block);
    }
    // Frame 1 is at time 0; at rate 25 and scale 1, frame 26 is at 1 s. A zero rate shows 0
    // instead of dividing.
    const double seconds = facts->rate ? static_cast<double>(frame - 1) * facts->scale / facts->rate : 0;
    const std::string label = "#" + std::to_string(frame) + "  " + TimeText(seconds);
    RECT labelBox{cx, cy + boxHeight + 2, cx + cellWidth, cy + cellHeight};
    (void)DrawTextA(dc, label.c_str(), -1, &labelBox, DT_SINGLELINE | DT_CENTER | DT_NOPREFIX);
  }
  (void)DeleteObject(back);
  (void)SelectObject(dc, 0);
  auto written = WriteDcPng(dc, request.out);
  (void)DeleteDC(dc);
  if (!written) {
    Complain(written.error().ToString());
    return 1;
  }
  for (const std::string& f : failures) Complain(request.file + ": " + f);
  std::printf("%s: %d x %d, %d x %d frames of %d x %d from %s\n", request.out.c_str(), request.width, height, columns,
              rows, cellWidth, boxHeight, request.file.c_str());
  return failures.empty() ? 0 : 1;
}

}  // namespace kelvor::host
