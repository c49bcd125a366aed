// Each place where making a resource fail once showed a fault (a crash, a
// leak, an exception through a C-shaped call, a wrong result reported as
// success), kept as a small test of its own. Built with the fault build
// only; the executable's allocators pass the fault counter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <avifile/avifile.h>
#include <imagekit/imagekit.h>
#include <kernel/errors.h>
#include <kernel/fault.h>
#include <kernel/memory.h>
#include <ole/automation.h>
#include <ole/dispatch.h>
#include <registry/registry.h>
#include <user/headless.h>
#include <user/winuser.h>

#include "tests/control/control_host.h"
#include "tests/fixtures/fixture_data.h"
#include "tests/platform/ole/registry_fixture.h"

namespace {

namespace fault = kelvor::fault;

constexpr unsigned Bit(fault::Kind kind) { return 1u << static_cast<unsigned>(kind); }

// Arms the counter for one kind of point; every point from the Nth on fails.
class Failing {
 public:
  Failing(fault::Kind kind, std::uint64_t at = 1, bool persistent = true) {
    fault::Plan plan;
    plan.failAt = at;
    plan.persistent = persistent;
    plan.kinds = Bit(kind);
    fault::Arm(plan);
  }
  ~Failing() { fault::Disarm(); }
  Failing(const Failing&) = delete;
  Failing& operator=(const Failing&) = delete;
};

// A fresh registry folder for each test.
class RegistryStore : public FreshRegistry {};

// The block's bookkeeping (its record, its handle, its address entry)
// allocates after the storage; running out there threw through the call.
TEST(Mishandled, GlobalAllocOutOfMemoryInItsBookkeepingFailsTheCall) {
  const std::size_t before = fault::LiveGlobalBlocks();
  HGLOBAL h = 1;
  {
    Failing f(fault::Kind::CxxAlloc);
    fault::Resume live;
    EXPECT_NO_THROW(h = GlobalAlloc(GHND, 100));
  }
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(fault::LiveGlobalBlocks(), before);
}

// Every registry call threw std::bad_alloc; closing a key from a
// destructor then ended the process.
TEST_F(RegistryStore, CallsAnswerOutOfMemoryAndAKeyStillCloses) {
  HKEY key = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kelvor\\Mishandled", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  {
    Failing f(fault::Kind::CxxAlloc);
    fault::Resume live;
    static const char kData[] = "value";
    LONG rc = ERROR_SUCCESS;
    EXPECT_NO_THROW(rc = RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(kData), sizeof kData));
    EXPECT_EQ(rc, ERROR_NOT_ENOUGH_MEMORY);
    fault::Pause harness;
    const std::string path = "HKEY_CURRENT_USER\\Software\\Kelvor";
    std::string text;
    {
      fault::Resume call;
      EXPECT_NO_THROW(rc = kelvor::registry::ExportText(path, &text));
    }
    EXPECT_EQ(rc, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_NO_THROW(rc = RegCloseKey(key));
    EXPECT_EQ(rc, ERROR_SUCCESS);
  }
  // Closed for good: the handle is gone, and the store works again.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kelvor\\Mishandled", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// SQLite out of memory at each point of a write: the rollback that the
// session's destructor runs could neither prepare its statement nor keep
// it, and ended the process or left the transaction (and the database's
// write lock) open. Afterwards the value is the old one or the new one,
// and the next write works.
TEST_F(RegistryStore, AWriteThatRunsOutOfMemoryRollsBackWhole) {
  HKEY key = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kelvor\\Mishandled", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  static const char kOld[] = "old", kNew[] = "new";
  for (std::uint64_t at = 1; at <= 40; ++at) {
    ASSERT_EQ(RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(kOld), sizeof kOld), ERROR_SUCCESS);
    LONG rc;
    {
      Failing f(fault::Kind::SqliteAlloc, at, /*persistent=*/false);
      fault::Resume live;
      rc = RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(kNew), sizeof kNew);
    }
    char got[16] = {};
    DWORD size = sizeof got;
    ASSERT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(got), &size), ERROR_SUCCESS)
        << "point " << at;
    EXPECT_STREQ(got, rc == ERROR_SUCCESS ? "new" : "old") << "point " << at;
    EXPECT_EQ(RegSetValueExA(key, "Other", 0, REG_SZ, reinterpret_cast<const BYTE*>(kNew), sizeof kNew), ERROR_SUCCESS)
        << "point " << at << ": a transaction outlived the failed write";
  }
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// The host's helper for calls by DISPID threw while reversing arguments.
TEST(Mishandled, InvokeDispatchAnswersOutOfMemory) {
  kelvor::DispatchArgs args;
  args.Add<VT_I4>(LONG{1}).Add<VT_I4>(LONG{2});
  IDispatch* never = reinterpret_cast<IDispatch*>(0x10);  // not called: the arguments fail first
  HRESULT hr = S_OK;
  {
    Failing f(fault::Kind::CxxAlloc);
    fault::Resume live;
    EXPECT_NO_THROW(hr = kelvor::InvokeDispatch(never, 1, DISPATCH_METHOD, args));
  }
  EXPECT_EQ(hr, E_OUTOFMEMORY);
}

// An argument list that could not keep a converted argument leaked its
// text (the event arguments of every PercentLoadComplete, say).
TEST(Mishandled, AnArgumentThatCannotBeKeptIsFreed) {
  kelvor::DispatchArgs args;
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = kelvor::BstrFromUtf8("a text the list cannot keep");
  HRESULT hr = S_OK;
  {
    // The copy of the text succeeds, the list's growth fails.
    Failing f(fault::Kind::CxxAlloc);
    fault::Resume live;
    EXPECT_NO_THROW(hr = args.AddConverted(VT_BSTR, text));
  }
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  EXPECT_EQ(args.size(), 0u);
  VariantClear(&text);
  // LeakSanitizer reports the copy at exit if it was not freed.
}

class AviFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    AVIFileInit();
    ASSERT_EQ(AVIFileOpenA(&file_, fixtures::AviPath("mpeg4_xvid").c_str(), 0, nullptr), S_OK);
    ASSERT_EQ(AVIFileGetStream(file_, &stream_, streamtypeVIDEO, 0), S_OK);
  }
  void TearDown() override {
    if (stream_) AVIStreamRelease(stream_);
    if (file_) AVIFileRelease(file_);
    AVIFileExit();
  }
  PAVIFILE file_ = nullptr;
  PAVISTREAM stream_ = nullptr;
};

// The AVI layer's calls threw std::bad_alloc: a caller between opening and
// closing a frame decoder never closed it.
TEST_F(AviFrames, CallsAnswerOutOfMemoryInsteadOfThrowing) {
  PGETFRAME decoder = AVIStreamGetFrameOpen(stream_, nullptr);
  ASSERT_NE(decoder, nullptr);
  {
    Failing f(fault::Kind::CxxAlloc);
    fault::Resume live;
    LPVOID picture = reinterpret_cast<LPVOID>(1);
    EXPECT_NO_THROW(picture = AVIStreamGetFrame(decoder, 9));
    EXPECT_EQ(picture, nullptr);
  }
  EXPECT_NE(AVIStreamGetFrame(decoder, 9), nullptr) << "the decoder works again: " << kelvor::AviLastFailureText();
  EXPECT_EQ(AVIStreamGetFrameClose(decoder), S_OK);
}

// A chunk whose read failed (or a decoder out of memory) was taken for a
// dropped frame: the call succeeded with another frame's picture.
TEST_F(AviFrames, AFailedReadGivesNoPictureRatherThanAnotherOne) {
  PGETFRAME decoder = AVIStreamGetFrameOpen(stream_, nullptr);
  ASSERT_NE(decoder, nullptr);
  const auto* expected = static_cast<const std::uint8_t*>(AVIStreamGetFrame(decoder, 9));
  ASSERT_NE(expected, nullptr);
  const HGLOBAL block = GlobalHandle(expected);
  const std::string want = fixtures::Md5Hex(expected, GlobalSize(block));
  ASSERT_EQ(AVIStreamGetFrameClose(decoder), S_OK);
  for (const fault::Kind kind : {fault::Kind::FileRead, fault::Kind::LibavAlloc}) {
    for (std::uint64_t at = 1; at <= 12; ++at) {
      decoder = AVIStreamGetFrameOpen(stream_, nullptr);
      ASSERT_NE(decoder, nullptr);
      // From the first frame on, so that frame 9 takes reads and decoding
      // whatever the layer kept of earlier decoders.
      ASSERT_NE(AVIStreamGetFrame(decoder, 0), nullptr);
      const std::uint8_t* got;
      {
        Failing f(kind, at, /*persistent=*/false);
        fault::Resume live;
        got = static_cast<const std::uint8_t*>(AVIStreamGetFrame(decoder, 9));
      }
      if (got != nullptr) {
        EXPECT_EQ(fixtures::Md5Hex(got, GlobalSize(GlobalHandle(got))), want)
            << fault::KindName(kind) << " point " << at << ": a wrong picture reported as the frame";
      }
      ASSERT_EQ(AVIStreamGetFrameClose(decoder), S_OK);
    }
  }
}

// The imaging kit's calls threw: the caller never freed the record's
// pixels (a resize's new picture leaked with each failed thumbnail).
TEST(Mishandled, ImagingKitCallsAnswerOutOfMemoryInsteadOfThrowing) {
  constexpr LONG kW = 64, kH = 48;
  const DWORD stride = (kW * 3 + 3) & ~3u;
  const HGLOBAL block = GlobalAlloc(GHND, sizeof(BITMAPINFOHEADER) + stride * kH);
  auto* dib = static_cast<BITMAPINFOHEADER*>(GlobalLock(block));
  ASSERT_NE(dib, nullptr);
  *dib = BITMAPINFOHEADER{};
  dib->biSize = sizeof(BITMAPINFOHEADER);
  dib->biWidth = kW;
  dib->biHeight = kH;
  dib->biPlanes = 1;
  dib->biBitCount = 24;
  dib->biCompression = BI_RGB;
  std::uint8_t record[kelvor::imagekit::kBitmapRecordBytes] = {};
  ASSERT_EQ(IKBitmapInit(record, 0, 0, 24), 1u);
  ASSERT_EQ(IKLoadDib(record, dib, dib + 1), 1u);
  DWORD resized = 1, exported = 1;
  {
    Failing f(fault::Kind::CxxAlloc);
    fault::Resume live;
    EXPECT_NO_THROW(resized = IKResize(record, 32, 24, 2));
    EXPECT_NO_THROW(exported = IKExportDib(record));
  }
  EXPECT_EQ(resized, 0u);
  EXPECT_EQ(exported, 0u);
  EXPECT_EQ(IKBitmapFree(record), 1u);
  GlobalUnlock(block);
  GlobalFree(block);
}

namespace ids = MEDIAFTLib::dispid::_DMediaFileType;

// GetDib of the picture's own size copies it; when the copy could not be
// made it answered success with a null block.
class MishandledHost : public control_test::ControlHost {};

TEST_F(MishandledHost, GetDibReportsRunningOutOfMemoryForItsCopy) {
  RegisterAviRuntime();
  auto control = Create();
  ASSERT_TRUE(control);
  kelvor::DispatchArgs load;
  load.Add<VT_BSTR>(fixtures::AviPath("rgb24")).Add<VT_I4>(LONG{0}).Add<VT_I4>(LONG{0}).Add<VT_I4>(LONG{1});
  ASSERT_EQ(Method(control.get(), ids::Load, load), S_OK);
  const LONG w = Long(control.get(), ids::PixelWidth), h = Long(control.get(), ids::PixelHeight);
  OLE_HANDLE handle = 7;
  kelvor::DispatchArgs get;
  get.Add<VT_I4>(h).Add<VT_I4>(w).Add<VT_I4>(LONG{1}).Add<VT_BYREF | VT_I4>(&handle);
  EXCEPINFO excep{};
  HRESULT hr;
  {
    Failing f(fault::Kind::GlobalMemory);
    fault::Resume live;
    hr = kelvor::InvokeDispatch(control.get(), ids::GetDib, DISPATCH_METHOD, get, nullptr, &excep);
  }
  EXPECT_EQ(hr, DISP_E_EXCEPTION);
  EXPECT_EQ(static_cast<std::uint32_t>(excep.scode), 0x800203E9u) << "MFT_NO_MEMORY";
  EXPECT_EQ(handle, 0);
  kelvor::ClearExcepInfo(&excep);
}

// Making a window allocated its record before its handle, lists and
// class count, and lost the record when one of those ran out of memory
// (each item of a dialog that failed to open leaked one).
TEST(Mishandled, AWindowThatCannotBeMadeLeavesNothingBehind) {
  ASSERT_TRUE(kelvor::user::headless::IsActive());
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "MishandledWindow";
  ASSERT_NE(RegisterClassA(&wc), 0);
  for (std::uint64_t at = 1; at <= 6; ++at) {
    HWND made = 1;
    {
      Failing f(fault::Kind::CxxAlloc, at);
      fault::Resume live;
      EXPECT_NO_THROW(made = CreateWindowExA(0, "MishandledWindow", "x", 0, 0, 0, 10, 10, 0, 0, 0, nullptr));
    }
    if (made != 0) {
      EXPECT_TRUE(DestroyWindow(made));
    }
  }
  // Every window that was made is gone, so the class can go (LeakSanitizer
  // reports a stranded record at exit).
  EXPECT_TRUE(UnregisterClassA("MishandledWindow", 0));
  kelvor::user::headless::Reset();
}

// The registration exports threw std::bad_alloc out of the module.
TEST_F(MishandledHost, RegistrationExportsAnswerOutOfMemory) {
  const auto reg = reinterpret_cast<control_test::DllSimpleFn>(GetProcAddress(module_, "DllRegisterServer"));
  const auto unreg = reinterpret_cast<control_test::DllSimpleFn>(GetProcAddress(module_, "DllUnregisterServer"));
  ASSERT_TRUE(reg && unreg);
  HRESULT registered = S_OK, unregistered = S_OK;
  {
    Failing f(fault::Kind::CxxAlloc);
    fault::Resume live;
    EXPECT_NO_THROW(registered = reg());
    EXPECT_NO_THROW(unregistered = unreg());
  }
  // A failure code (which one depends on the step that ran out), never an
  // exception.
  EXPECT_TRUE(FAILED(registered));
  EXPECT_TRUE(FAILED(unregistered));
}

}  // namespace
