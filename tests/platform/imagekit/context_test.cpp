// The scaling contexts a thread keeps between resizes: more shapes and
// filters than it keeps, in changing order and on several threads at once,
// must give the same pixels as each resize on a thread of its own.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "dib_builder.h"

namespace {

using iktest::Dib;
using iktest::DibShape;
using iktest::Picture;
using iktest::Record;
using kelvor::imagekit::kResizeBilinear;
using kelvor::imagekit::kResizeNearest;
using kelvor::imagekit::kResizeSmooth;

struct Job {
  std::int32_t w, h;  // the source; negative h: top-down
  LONG dstW, dstH;
  DWORD mode;
  std::uint32_t quality;
};

// Shapes that take libswscale's route (no whole-number area reduction);
// some share sizes and differ only in filter or row order.
const Job kJobs[] = {
    {250, 190, 97, 73, kResizeSmooth, 1},   {250, 190, 97, 73, kResizeSmooth, 0},
    {250, 190, 97, 73, kResizeNearest, 1},  {250, -190, 97, 73, kResizeSmooth, 1},
    {250, 190, 73, 97, kResizeSmooth, 1},   {61, 42, 170, 125, kResizeSmooth, 1},
    {61, 42, 170, 125, kResizeBilinear, 1}, {164, 148, 130, 120, kResizeBilinear, 1},
    {164, 148, 130, 120, kResizeSmooth, 1},
};

std::uint32_t Colour(int x, int y) {
  std::uint32_t v = static_cast<std::uint32_t>(x) * 2246822519u + static_cast<std::uint32_t>(y) * 3266489917u;
  v ^= v >> 15;
  return v & 0xFFFFFF;
}

Picture Resized(const Job& j) {
  DibShape s;
  s.width = j.w;
  s.height = j.h;
  s.bitCount = 24;
  Dib dib(s, Colour);
  Record record(j.quality);
  EXPECT_EQ(IKBitmapInit(record.get(), 0, 0, 24), 1u);
  EXPECT_EQ(IKLoadDib(record.get(), dib.header(), dib.bits()), 1u) << kelvor::imagekit::LastErrorText();
  EXPECT_EQ(IKResize(record.get(), j.dstW, j.dstH, j.mode), 1u) << kelvor::imagekit::LastErrorText();
  return iktest::TakeExport(IKExportDib(record.get()));
}

// Each job alone on a new thread, whose contexts start empty.
std::vector<Picture> FreshResults() {
  std::vector<Picture> fresh;
  for (const Job& j : kJobs) {
    Picture p;
    std::thread([&] { p = Resized(j); }).join();
    EXPECT_EQ(p.width, j.dstW);
    EXPECT_EQ(p.height, j.dstH);
    fresh.push_back(std::move(p));
  }
  return fresh;
}

// The jobs forwards, backwards and in a stride through them, so that
// contexts are found again, pushed out and made again.
std::vector<std::size_t> Order() {
  constexpr std::size_t n = std::size(kJobs);
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < n; ++i) order.push_back(i);
  for (std::size_t i = n; i-- > 0;) order.push_back(i);
  for (std::size_t i = 0; i < 3 * n; ++i) order.push_back((i * 4) % n);
  for (std::size_t i = 0; i < n; ++i) order.insert(order.end(), {i, i, 0});
  return order;
}

TEST(Contexts, KeptContextsGiveTheSamePixelsAsNewOnes) {
  const std::vector<Picture> fresh = FreshResults();
  for (const std::size_t i : Order()) {
    const Picture p = Resized(kJobs[i]);
    ASSERT_EQ(p.bgr, fresh[i].bgr) << "job " << i;
  }
}

TEST(Contexts, ThreadsResizingAtOnceKeepTheirOwn) {
  const std::vector<Picture> fresh = FreshResults();
  constexpr int kThreads = 4;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const std::vector<std::size_t> order = Order();
      for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[(k + static_cast<std::size_t>(t) * 5) % order.size()];
        if (Resized(kJobs[i]).bgr != fresh[i].bgr) ++mismatches[static_cast<std::size_t>(t)];
      }
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

}  // namespace
