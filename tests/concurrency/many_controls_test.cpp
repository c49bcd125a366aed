// Eight host threads, each with a control of its own made through the
// module's export and class object and placed in a window of its own, make
// 100 rounds of GetFileInfo, Load and GetDib over different fixtures at the
// same time. Every layer below (handle table, global memory, registry,
// COM runtime, decoders and their caches, the module's language library)
// is shared by them. Each round must give what one thread alone gives, and
// the full-size frames what ffmpeg decodes.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <kernel/memory.h>
#include <mediaft.h>
#include <ole/automation.h>
#include <ole/com_ptr.h>
#include <ole/dispatch.h>
#include <user/headless.h>
#include <user/winuser.h>

#include "tests/control/control_host.h"
#include "tests/fixtures/fixture_data.h"

namespace {

using namespace control_test;
using namespace fixtures;
using kelvor::ComPtr;
using kelvor::DispatchArgs;
namespace ids = MEDIAFTLib::dispid::_DMediaFileType;

constexpr int kThreads = 8;
constexpr int kRounds = 100;
// A reduced size, so the imaging kit's per-thread scalers are shared too.
constexpr LONG kSmallWidth = 40, kSmallHeight = 30;

// What one round saw; compared whole, so any difference shows.
struct Round {
  std::string file;
  LONG frame = 0;
  SCODE info = E_FAIL, load = E_FAIL;
  LONG frameCount = -1, fileSize = -1, width = -1, height = -1;
  std::string name;
  std::string fullMd5, smallMd5;
  bool operator==(const Round&) const = default;
};
void PrintTo(const Round& r, std::ostream* out) {
  *out << r.file << " frame " << r.frame << ": info " << r.info << " load " << r.load << " frames "
       << r.frameCount << " size " << r.fileSize << " " << r.width << "x" << r.height << " name '"
       << r.name << "' full " << r.fullMd5 << " small " << r.smallMd5;
}

// Calls without gtest assertions: they run on many threads, and a
// difference is reported once, by comparing the rounds afterwards.
SCODE Call(IDispatch* control, DISPID id, WORD flags, DispatchArgs& args) {
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO excep{};
  const HRESULT hr = kelvor::InvokeDispatch(control, id, flags, args, &result, &excep);
  const SCODE scode = hr == DISP_E_EXCEPTION ? excep.scode : FAILED(hr) ? hr : result.scode;
  kelvor::ClearExcepInfo(&excep);
  VariantClear(&result);
  return scode;
}
LONG LongProperty(IDispatch* control, DISPID id) {
  LONG value = -1;
  DispatchArgs args;
  args.Add<VT_BYREF | VT_I4>(&value);
  return Call(control, id, DISPATCH_PROPERTYGET, args) == S_OK ? value : -1;
}
std::string TextProperty(IDispatch* control, DISPID id) {
  BSTR value = nullptr;
  DispatchArgs args;
  args.Add<VT_BYREF | VT_BSTR>(&value);
  const bool ok = Call(control, id, DISPATCH_PROPERTYGET, args) == S_OK;
  std::string text = ok ? kelvor::BstrToUtf8(value) : "<failed>";
  SysFreeString(value);
  return text;
}
// GetDib's picture as the MD5 of its top-down BGR24 rows; the block freed.
std::string DibMd5(IDispatch* control, LONG frame, LONG width, LONG height) {
  OLE_HANDLE handle = 0;
  DispatchArgs args;
  args.Add<VT_I4>(height).Add<VT_I4>(width).Add<VT_I4>(frame).Add<VT_BYREF | VT_I4>(&handle);
  const SCODE result = Call(control, ids::GetDib, DISPATCH_METHOD, args);
  if (result != S_OK || handle == 0) return "GetDib " + std::to_string(result);
  const auto block = static_cast<HGLOBAL>(handle);
  const auto* dib = static_cast<const std::uint8_t*>(GlobalLock(block));
  std::string md5 = "unreadable";
  if (dib) {
    const Bgr24 rows = DibToBgr24(dib, GlobalSize(block));
    md5 = rows.error.empty() ? Md5Hex(rows.pixels.data(), rows.pixels.size()) : rows.error;
    (void)GlobalUnlock(block);
  }
  if (GlobalFree(block) != 0) md5 += " (not freed)";
  return md5;
}

Round RunRound(IDispatch* control, const std::string& name, LONG frame) {
  Round r;
  r.file = name;
  r.frame = frame;
  const std::string path = AviPath(name);
  DispatchArgs info;
  info.Add<VT_BSTR>(path);
  r.info = Call(control, ids::GetFileInfo, DISPATCH_METHOD, info);
  r.fileSize = LongProperty(control, ids::FileSize);
  r.name = TextProperty(control, ids::FileName);
  DispatchArgs load;
  load.Add<VT_BSTR>(path).Add<VT_I4>(LONG{0}).Add<VT_I4>(LONG{0}).Add<VT_I4>(frame);
  r.load = Call(control, ids::Load, DISPATCH_METHOD, load);
  r.frameCount = LongProperty(control, ids::FrameCount);
  r.width = LongProperty(control, ids::PixelWidth);
  r.height = LongProperty(control, ids::PixelHeight);
  r.fullMd5 = DibMd5(control, frame, 0, 0);
  r.smallMd5 = DibMd5(control, frame, kSmallWidth, kSmallHeight);
  return r;
}

// The round a thread makes at a step: threads start at different files and
// walk them with different strides, so at any moment they decode different
// codecs, and every file and each of its three checked frames come up.
struct Step {
  std::size_t file;
  std::size_t frame;  // of the file's frames.tsv rows
};
Step StepOf(int thread, int round, std::size_t files) {
  return {(static_cast<std::size_t>(thread) * 5 + static_cast<std::size_t>(round)) % files,
          static_cast<std::size_t>(thread + round / 2) % 3};
}

class ManyControls : public ControlHost {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kelvor::user::headless::IsActive());
    kelvor::user::headless::Reset();
    ControlHost::SetUp();
    if (HasFatalFailure()) return;
    SetLanguage("ENU");
    RegisterAviRuntime();
    ASSERT_EQ(LoadTables().error, "");
    WNDCLASSA wc{};
    wc.lpfnWndProc = &DefWindowProcA;
    wc.lpszClassName = kWindowClass;
    ASSERT_NE(RegisterClassA(&wc), 0);
  }
  void TearDown() override {
    ControlHost::TearDown();
    kelvor::user::headless::Reset();
  }

  // One host thread's life: COM, the module's class object from its export,
  // a control placed in a window of this thread, the rounds, and the end of
  // it all. Whatever fails goes into *failure.
  void HostThread(const std::vector<Step>& steps, std::vector<Round>* out, std::string* failure,
                  std::string* missingText = nullptr) {
    (void)CoInitialize(nullptr);
    ComPtr<IClassFactory> factory;
    ComPtr<IDispatch> control;
    HWND window = 0;
    if (getClassObject_(MEDIAFTLib::CLSID_MediaFileType, IID_IClassFactory, factory.put_void()) != S_OK)
      *failure = "DllGetClassObject failed";
    else if (factory->CreateInstance(nullptr, IID_IDispatch, control.put_void()) != S_OK || !control)
      *failure = "CreateInstance failed";
    else if (!(window = CreateWindowExA(0, kWindowClass, "host", WS_POPUP | WS_VISIBLE, 0, 0, 160, 120,
                                        0, 0, 0, nullptr)))
      *failure = "no host window";
    ComPtr<IOleObject> ole;
    const RECT place{0, 0, 160, 120};
    if (failure->empty() &&
        (control->QueryInterface(IID_IOleObject, ole.put_void()) != S_OK ||
         ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, window, &place) != S_OK))
      *failure = "in-place activation failed";
    // A failure's text comes from the language library that the first
    // windows of the process select while the other threads start.
    if (failure->empty() && missingText) {
      DispatchArgs info;
      info.Add<VT_BSTR>(std::string("/no/such/file.avi"));
      (void)Call(control.get(), ids::GetFileInfo, DISPATCH_METHOD, info);
      *missingText = TextProperty(control.get(), ids::LastErrorMessage);
    }
    const auto& files = LoadTables().files;
    for (std::size_t i = 0; failure->empty() && i < steps.size(); ++i) {
      const Step& step = steps[i];
      const std::string& name = files[step.file].name;
      out->push_back(RunRound(control.get(), name, FramesOf(name)[step.frame].position + 1));
      (void)kelvor::user::headless::PumpMessages();
    }
    if (ole) {
      ComPtr<IOleInPlaceObject> inPlace;
      if (control->QueryInterface(IID_IOleInPlaceObject, inPlace.put_void()) == S_OK)
        (void)inPlace->InPlaceDeactivate();
      ole.reset();
    }
    control.reset();
    factory.reset();
    if (window) DestroyWindow(window);
    (void)kelvor::user::headless::PumpMessages();
    CoUninitialize();
  }

  static constexpr const char* kWindowClass = "KelvorThreadHost";
};

TEST_F(ManyControls, EightThreadsWithAControlEachSeeWhatOneThreadSees) {
  const auto& files = LoadTables().files;
  // The threads go first, so that their first windows race to select the
  // module's language library too.
  std::vector<std::vector<Round>> rounds(kThreads);
  std::vector<std::string> failures(kThreads);
  std::vector<std::string> missingTexts(kThreads);
  std::vector<std::thread> threads;
  std::latch start(kThreads);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::vector<Step> steps;
      for (int round = 0; round < kRounds; ++round) steps.push_back(StepOf(t, round, files.size()));
      start.arrive_and_wait();
      HostThread(steps, &rounds[t], &failures[t], &missingTexts[t]);
    });
  for (std::thread& t : threads) t.join();

  // One thread alone, over every file and checked frame, is the reference;
  // its full-size frames must be ffmpeg's.
  std::vector<std::vector<Round>> alone(files.size());
  {
    std::vector<Round> soloRounds;
    std::string failure, soloMissing;
    std::vector<Step> every;
    for (std::size_t f = 0; f < files.size(); ++f)
      for (std::size_t k = 0; k < 3; ++k) every.push_back({f, k});
    std::thread solo([&] { HostThread(every, &soloRounds, &failure, &soloMissing); });
    solo.join();
    ASSERT_EQ(failure, "");
    ASSERT_EQ(soloRounds.size(), files.size() * 3);
    EXPECT_NE(soloMissing.find("/no/such/file.avi"), std::string::npos) << soloMissing;
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(missingTexts[t], soloMissing) << "thread " << t;
    for (const Round& r : soloRounds) {
      std::size_t f = 0;
      while (files[f].name != r.file) ++f;
      alone[f].push_back(r);
    }
  }
  for (std::size_t f = 0; f < files.size(); ++f) {
    SCOPED_TRACE(files[f].name);
    const std::vector<ExpectedFrame> frames = FramesOf(files[f].name);
    for (const Round& r : alone[f]) {
      EXPECT_EQ(r.info, S_OK);
      EXPECT_EQ(r.load, S_OK);
      EXPECT_EQ(r.frameCount, files[f].headerFrames);
      EXPECT_EQ(r.fileSize, files[f].bytes);
      std::size_t k = 0;
      while (k < frames.size() && frames[k].position + 1 != r.frame) ++k;
      ASSERT_LT(k, frames.size());
      EXPECT_EQ(r.fullMd5, frames[k].md5) << "frame " << r.frame;
    }
  }
  auto reference = [&](const std::string& name, LONG frame) -> const Round* {
    for (std::size_t f = 0; f < files.size(); ++f)
      if (files[f].name == name)
        for (const Round& r : alone[f])
          if (r.frame == frame) return &r;
    return nullptr;
  };

  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    EXPECT_EQ(failures[t], "");
    ASSERT_EQ(rounds[t].size(), static_cast<std::size_t>(kRounds));
    int differing = 0;
    for (const Round& r : rounds[t]) {
      const Round* want = reference(r.file, r.frame);
      ASSERT_NE(want, nullptr) << r.file << " frame " << r.frame;
      if (r == *want) continue;
      if (++differing <= 3) ADD_FAILURE() << "got  " << testing::PrintToString(r) << "\nwant "
                                         << testing::PrintToString(*want);
    }
    EXPECT_EQ(differing, 0) << "rounds that differ from one thread's";
  }
}

}  // namespace
