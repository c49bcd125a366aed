// The AVI file library's per-process start count and the release of its
// file and stream objects.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <avifile/avifile.h>
#include <kernel/errors.h>
#include <ole/object.h>

namespace {

TEST(AviFileStartCount, StartsAreCountedAndEndedOneByOne) {
  const LONG base = kelvor::AVIFileStartCount();
  AVIFileInit();
  AVIFileInit();
  EXPECT_EQ(kelvor::AVIFileStartCount(), base + 2);
  AVIFileExit();
  EXPECT_EQ(kelvor::AVIFileStartCount(), base + 1);
  AVIFileExit();
  EXPECT_EQ(kelvor::AVIFileStartCount(), base);
}

TEST(AviFileStartCount, AnExitWithoutAStartChangesNothing) {
  ASSERT_EQ(kelvor::AVIFileStartCount(), 0);
  SetLastError(ERROR_SUCCESS);
  AVIFileExit();
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  EXPECT_EQ(kelvor::AVIFileStartCount(), 0);
  // The stray exit took nothing from a later user's start.
  AVIFileInit();
  EXPECT_EQ(kelvor::AVIFileStartCount(), 1);
  AVIFileExit();
  EXPECT_EQ(kelvor::AVIFileStartCount(), 0);
}

TEST(AviFileStartCount, ThreadsStartAndEndWithoutLosingCount) {
  const LONG base = kelvor::AVIFileStartCount();
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kRounds; ++i) AVIFileInit();
      for (int i = 0; i < kRounds - 1; ++i) AVIFileExit();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(kelvor::AVIFileStartCount(), base + kThreads);
  for (int t = 0; t < kThreads; ++t) AVIFileExit();
  EXPECT_EQ(kelvor::AVIFileStartCount(), base);
}

// A file and a stream object as a reader will hand them out: counted
// references, destroyed by the last Release.
template <class Interface>
class Counted final : public kelvor::ComObject<Interface> {
 public:
  explicit Counted(bool* destroyed) : destroyed_(destroyed) {}
  ~Counted() override { *destroyed_ = true; }

 private:
  bool* destroyed_;
};

}  // namespace

namespace kelvor {
KELVOR_INTERFACE_IDS(IAVIFile, &IID_IUnknown);
KELVOR_INTERFACE_IDS(IAVIStream, &IID_IUnknown);
}  // namespace kelvor

namespace {

TEST(AviFileRelease, GivesBackOneReferenceAndTellsWhatIsLeft) {
  bool fileGone = false, streamGone = false;
  auto* file = new Counted<IAVIFile>(&fileGone);
  auto* stream = new Counted<IAVIStream>(&streamGone);
  PAVIFILE pfile = file;
  PAVISTREAM pavi = stream;
  pfile->AddRef();
  EXPECT_EQ(AVIFileRelease(pfile), 1u);
  EXPECT_FALSE(fileGone);
  EXPECT_EQ(AVIStreamRelease(pavi), 0u);
  EXPECT_TRUE(streamGone);
  EXPECT_EQ(AVIFileRelease(pfile), 0u);
  EXPECT_TRUE(fileGone);
}

TEST(AviFileRelease, OfNothingIsHarmless) {
  EXPECT_EQ(AVIFileRelease(nullptr), 0u);
  EXPECT_EQ(AVIStreamRelease(nullptr), 0u);
}

}  // namespace
