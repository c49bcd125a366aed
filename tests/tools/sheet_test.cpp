// kelvor sheet of the shipped sample: the header's name and every frame's
// label are found, pixel for pixel, as the drawing layer draws those texts
// (and a wrong label is not), and frames are the control's own pictures
// at the cell size (kelvor thumb of the same frame).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>

#include <gdi/gdi.h>
#include <gdi/wingdi.h>
#include <kernel/memory.h>

#include "kelvor_process.h"

namespace {

using namespace kelvor_tool_test;

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> px;  // 0x00RRGGBB, top-down
  std::uint32_t At(int x, int y) const { return px[static_cast<std::size_t>(y) * width + x]; }
};

Picture FromDc(HDC dc) {
  kelvor::gdi::SurfaceImage image;
  EXPECT_TRUE(kelvor::gdi::GetSurfacePixels(dc, &image));
  return {image.width, image.height, image.pixels};
}
Picture ReadPng(const fs::path& path) {
  const HDC dc = kelvor::gdi::ReadSurfacePng(path.c_str());
  EXPECT_NE(dc, 0u) << path;
  if (!dc) return {};
  Picture p = FromDc(dc);
  (void)DeleteDC(dc);
  return p;
}

// The text as the sheet draws it (black, DejaVu Sans at `pixels`, on
// white), cut to the box of its ink.
Picture RenderedText(const std::string& text, int pixels, LONG weight) {
  const HDC dc = kelvor::gdi::CreateMemoryDC(600, 60, RGB(255, 255, 255));
  const HFONT font = CreateFontA(-pixels, 0, 0, 0, weight, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans");
  (void)SelectObject(dc, font);
  (void)SetBkMode(dc, TRANSPARENT);
  EXPECT_TRUE(TextOutA(dc, 4, 4, text.c_str(), -1));
  const Picture all = FromDc(dc);
  (void)SelectObject(dc, 0);
  (void)DeleteObject(font);
  (void)DeleteDC(dc);
  int l = all.width, t = all.height, r = -1, b = -1;
  for (int y = 0; y < all.height; ++y)
    for (int x = 0; x < all.width; ++x)
      if (all.At(x, y) != 0xFFFFFFu) {
        l = std::min(l, x);
        t = std::min(t, y);
        r = std::max(r, x);
        b = std::max(b, y);
      }
  Picture ink;
  if (r < 0) return ink;
  ink.width = r - l + 1;
  ink.height = b - t + 1;
  for (int y = t; y <= b; ++y)
    for (int x = l; x <= r; ++x) ink.px.push_back(all.At(x, y));
  return ink;
}

// Where part occurs in whole, exactly; nullopt when nowhere.
std::optional<std::pair<int, int>> Find(const Picture& whole, const Picture& part) {
  if (part.px.empty()) return std::nullopt;
  for (int y = 0; y + part.height <= whole.height; ++y)
    for (int x = 0; x + part.width <= whole.width; ++x) {
      bool same = true;
      for (int v = 0; same && v < part.height; ++v)
        for (int u = 0; same && u < part.width; ++u) same = whole.At(x + u, y + v) == part.At(u, v);
      if (same) return std::make_pair(x, y);
    }
  return std::nullopt;
}

class SheetTest : public KelvorProcess {
 protected:
  void SetUp() override {
    KelvorProcess::SetUp();
    ASSERT_EQ(Kelvor({"register-runtime"}).status, 0);
  }
  fs::path Sample() const { return fs::path(KELVOR_SOURCE_DIR) / "samples" / "sample.avi"; }
};

TEST_F(SheetTest, TheSampleWithReadableLabelsAndTheControlsFrames) {
  const fs::path out = dir_ / "sheet.png";
  const Outcome o = Kelvor({"sheet", "--module", KELVOR_OCX_PATH, Sample().string(), out.string(), "--grid", "3x2",
                            "--width", "600"});
  ASSERT_EQ(o.status, 0) << o.err;
  int width = 0, height = 0, cellWidth = 0, cellHeight = 0;
  ASSERT_EQ(std::sscanf(o.out.c_str(), "%*[^:]: %d x %d, 3 x 2 frames of %d x %d from", &width, &height, &cellWidth,
                        &cellHeight),
            4)
      << o.out;
  const Picture sheet = ReadPng(out);
  ASSERT_EQ(sheet.width, 600);
  ASSERT_EQ(sheet.height, height);

  const auto title = Find(sheet, RenderedText("sample.avi", 18, FW_BOLD));
  ASSERT_TRUE(title) << "the file's name in the header";
  EXPECT_LT(title->second, 20) << "at the top";
  // 75 frames at 25 a second: six evenly spaced, first to last.
  const struct {
    const char* label;
  } labels[] = {{"#1  0:00.00"}, {"#16  0:00.60"}, {"#31  0:01.20"}, {"#45  0:01.76"}, {"#60  0:02.36"}, {"#75  0:02.96"}};
  std::vector<std::pair<int, int>> at;
  for (const auto& l : labels) {
    SCOPED_TRACE(l.label);
    const auto where = Find(sheet, RenderedText(l.label, 12, FW_NORMAL));
    ASSERT_TRUE(where);
    at.push_back(*where);
  }
  // Row by row, left to right, below the header.
  EXPECT_LT(at[0].first, at[1].first);
  EXPECT_LT(at[1].first, at[2].first);
  EXPECT_EQ(at[0].second, at[1].second);
  EXPECT_GT(at[3].second, at[0].second);
  EXPECT_GT(at[0].second, title->second);
  EXPECT_FALSE(Find(sheet, RenderedText("#2  0:00.04", 12, FW_NORMAL))) << "a frame the sheet lacks";

  // The first and last frames are the control's pictures at the cell's size.
  for (const char* frame : {"1", "75"}) {
    SCOPED_TRACE(frame);
    const fs::path thumb = dir_ / (std::string("f") + frame + ".png");
    const Outcome t = Kelvor({"thumb", "--module", KELVOR_OCX_PATH, Sample().string(), thumb.string(), "--size",
                              std::to_string(cellWidth) + "x" + std::to_string(cellHeight), "--frame", frame});
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_TRUE(Find(sheet, ReadPng(thumb)));
  }
}

TEST_F(SheetTest, BadArgumentsAndFilesAreRefused) {
  EXPECT_EQ(Kelvor({"sheet", Sample().string()}).status, 2);
  EXPECT_EQ(Kelvor({"sheet", Sample().string(), "x.bmp"}).status, 2);
  EXPECT_EQ(Kelvor({"sheet", Sample().string(), "x.png", "--grid", "0x3"}).status, 2);
  EXPECT_EQ(Kelvor({"sheet", Sample().string(), "x.png", "--width", "10"}).status, 2);
  const Outcome missing = Kelvor({"sheet", "--module", KELVOR_OCX_PATH, (dir_ / "none.avi").string(),
                                  (dir_ / "x.png").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("0x800203EB"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(dir_ / "x.png"));
}

}  // namespace
