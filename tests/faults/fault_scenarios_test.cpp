// Every resource a scenario uses, failing in turn. Each scenario runs once
// to count the fault points it passes, then once per point with that point
// failing (alone, then from that point on), through the host route: the
// module's class object, dispatch by DISPID. After each failing run:
// nothing crashed, nothing leaked (LeakSanitizer's recoverable check, and
// the count of live global blocks), the member either did its job or
// reported one of the control's error codes, files and registry values are
// the old or the new ones, and the same scenario without failures still
// works in this process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gdi/gdi.h>
#include <gdi/wingdi.h>
#include <helper/registry_io.h>
#include <kernel/dib_types.h>
#include <kernel/fault.h>
#include <kernel/memory.h>
#include <lang/resource_ids.h>
#include <ole/automation.h>
#include <registry/registry.h>
#include <user/headless.h>

#include "tests/control/control_host.h"
#include "tests/fixtures/fixture_data.h"
#include "tests/platform/avifile/avi_writer.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define KELVOR_LEAK_CHECK() (__lsan_do_recoverable_leak_check() == 0)
#else
#define KELVOR_LEAK_CHECK() true
#endif

namespace {

namespace fault = kelvor::fault;
namespace headless = kelvor::user::headless;
namespace ids = MEDIAFTLib::dispid::_DMediaFileType;
using kelvor::ComPtr;
using kelvor::DispatchArgs;

// A child's report is cut to what a pipe buffers.
constexpr std::size_t kMaxReportBytes = 32 * 1024;

struct Tally {
  std::uint64_t tried = 0;
  std::uint64_t survived = 0;
};
Tally g_tally;

// What one run of a scenario gave.
struct Outcome {
  // A member reported a failure the way the control reports them (an MFT
  // code through an automation exception) or the dispatch layer answered
  // E_OUTOFMEMORY; the run stopped there.
  bool reported = false;
  // What the run produced when nothing was reported: texts, sizes, a
  // picture's hash. Equal to the clean run's whenever nothing was reported.
  std::string signature;
  // Anything that is wrong whatever failed (a crash-free but bad state).
  std::string problem;
  // The code of the reported failure.
  std::uint32_t code = 0;
};

// True when hr/excep is a failure as the control reports one.
bool IsReported(HRESULT hr, const EXCEPINFO& excep) {
  if (hr == E_OUTOFMEMORY) return true;
  if (hr != DISP_E_EXCEPTION) return false;
  const auto code = static_cast<std::uint32_t>(excep.scode);
  return code >= 0x800203E8u && code <= 0x800203F7u;
}

std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// A control in place in a headless host window first, so that the module
// has chosen its language library before any scenario runs.
class FaultHost : public control_test::PlacedControlHost {
 protected:
  FaultHost() : PlacedControlHost(control_test::Placement{{0, 0, 64, 48}, "faults", 1}) {}

  // Invokes a member; false (and the outcome marked) when it failed.
  bool Call(IDispatch* control, DISPID id, WORD flags, DispatchArgs& args, Outcome& out,
            VARIANT* result = nullptr) {
    EXCEPINFO excep{};
    VARIANT local;
    VariantInit(&local);
    VARIANT* r = result ? result : &local;
    HRESULT hr;
    {
      fault::Resume live;
      hr = kelvor::InvokeDispatch(control, id, flags, args, r, &excep);
    }
    const bool ok = hr == S_OK && (r->vt != VT_ERROR || r->scode == S_OK);
    if (!ok) {
      if (IsReported(hr, excep)) {
        out.reported = true;
        out.code = hr == E_OUTOFMEMORY ? static_cast<std::uint32_t>(hr) : static_cast<std::uint32_t>(excep.scode);
      } else {
        out.problem = "member " + std::to_string(id) + " gave " + Hex(static_cast<std::uint32_t>(hr)) +
                      " / " + Hex(static_cast<std::uint32_t>(excep.scode)) +
                      (r->vt == VT_ERROR ? " result " + Hex(static_cast<std::uint32_t>(r->scode)) : "");
      }
    }
    kelvor::ClearExcepInfo(&excep);
    if (!result) VariantClear(&local);
    return ok;
  }

  // A fresh control, or the outcome marked when creating it failed.
  ComPtr<IDispatch> NewControl(Outcome& out) {
    ComPtr<IDispatch> control;
    HRESULT hr;
    {
      fault::Resume live;
      hr = factory_->CreateInstance(nullptr, IID_IDispatch, control.put_void());
    }
    if (hr == E_OUTOFMEMORY) out.reported = true;
    else if (hr != S_OK) out.problem = "CreateInstance gave " + Hex(static_cast<std::uint32_t>(hr));
    return control;
  }

  std::filesystem::path isolatedRoot_;

  std::string TextOf(IDispatch* control, DISPID id, Outcome& out) {
    BSTR text = nullptr;
    DispatchArgs args;
    args.Add<VT_BYREF | VT_BSTR>(&text);
    if (!Call(control, id, DISPATCH_PROPERTYGET, args, out)) return {};
    std::string s = kelvor::BstrToUtf8(text);
    SysFreeString(text);
    return s;
  }
  LONG LongOf(IDispatch* control, DISPID id, Outcome& out) {
    LONG v = 0;
    DispatchArgs args;
    args.Add<VT_BYREF | VT_I4>(&v);
    (void)Call(control, id, DISPATCH_PROPERTYGET, args, out);
    return v;
  }

  // Runs the scenario with no failure first (twice: the first run may fill
  // caches that later runs reuse), counts its points, then fails each point
  // in turn, once and then for good. Each failing run happens in a child
  // process forked from this clean one, so that a crash, a leak or a block
  // left behind is that run's alone and cannot hide or fake another's.
  // Several children run at once (KELVOR_FAULT_JOBS, else the machine's
  // cores): side by side when the runs change nothing on disk, else each
  // in a copy of its own of the registry and of the test's folder (the
  // scenario then finds its files through folder_, which the child points
  // at its copy).
  enum class Runs { kShared, kIsolated };
  // kOnce: each point fails alone; kAlsoFromThenOn: then again with every
  // later point failing too (the resource stays gone).
  enum class Modes { kAlsoFromThenOn, kOnce };
  void Sweep(const char* name, const std::function<Outcome()>& scenario,
             const std::function<void()>& prepare = [] {}, Runs runs = Runs::kShared,
             Modes modes = Modes::kAlsoFromThenOn) {
    // Every run starts from the same state: prepared, and with no registry
    // connection open (a forked run must not share one), so that point N
    // of the counting run is point N of the run that fails it.
    auto fresh = [&] {
      prepare();
      kelvor::registry::ResetStore();
    };
    fresh();
    const Outcome reference = scenario();
    ASSERT_TRUE(reference.problem.empty() && !reference.reported)
        << name << " without failures: " << reference.problem << " " << Hex(reference.code);
    fresh();
    fault::Arm({});
    const Outcome counted = scenario();
    const std::uint64_t points = fault::Disarm();
    ASSERT_TRUE(counted.problem.empty() && !counted.reported) << name << ": " << counted.problem;
    ASSERT_EQ(counted.signature, reference.signature) << name;
    ASSERT_TRUE(KELVOR_LEAK_CHECK()) << name << " leaks without failures";

    // KELVOR_FAULT_ONLY=NAME:POINT (+ for "from then on") runs one point;
    // KELVOR_FAULT_NOFORK=1 runs it in this process.
    std::string only;
    if (const char* e = std::getenv("KELVOR_FAULT_ONLY")) only = e;
    // KELVOR_FAULT_POINTS=FROM-TO runs only those points;
    // KELVOR_FAULT_STRIDE=K only every Kth of them (a quicker sample).
    std::uint64_t stride = 1;
    if (const char* e = std::getenv("KELVOR_FAULT_STRIDE")) stride = std::max<std::uint64_t>(1, std::strtoull(e, nullptr, 10));
    std::uint64_t firstPoint = 1, lastPoint = points;
    if (const char* e = std::getenv("KELVOR_FAULT_POINTS"))
      (void)std::sscanf(e, "%llu-%llu", reinterpret_cast<unsigned long long*>(&firstPoint),
                        reinterpret_cast<unsigned long long*>(&lastPoint));
    std::uint64_t survived = 0, tried = 0;
    std::map<std::string, unsigned> reportedCodes;
    const char* setting = std::getenv("KELVOR_FAULT_JOBS");
    const long cores = setting ? std::atol(setting) : ::sysconf(_SC_NPROCESSORS_ONLN);
    const auto jobs = static_cast<std::size_t>(std::clamp(cores, 1L, 8L));
    struct Running {
      pid_t pid;
      int fd;
      std::uint64_t at;
      bool persistent;
    };
    std::vector<Running> running;
    auto judge = [&](const Running& r, int status, std::string report) {
      if (WIFSIGNALED(status)) report += "crashed with signal " + std::to_string(WTERMSIG(status)) + "\n";
      else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += "exited with " + std::to_string(WEXITSTATUS(status)) + "\n";
      // The child's first line is what the member answered ("ok", "code
      // 0x...", with the kind that failed), the rest its problems.
      const std::size_t eol = report.find('\n');
      const std::string head = eol == std::string::npos ? report : report.substr(0, eol);
      const std::string problems = eol == std::string::npos ? "" : report.substr(eol + 1);
      if (problems.empty() && head.rfind("result ", 0) == 0) {
        ++survived;
        ++reportedCodes[head.substr(7)];
      } else {
        ADD_FAILURE() << name << ", point " << r.at << " of " << points << (r.persistent ? " (from then on)" : "")
                      << ": " << head << "\n" << problems;
      }
    };
    // Waits for one child (any), reads its report and judges it.
    auto reapOne = [&] {
      int status = 0;
      const pid_t done = ::waitpid(-1, &status, 0);
      const auto it = std::find_if(running.begin(), running.end(), [&](const Running& r) { return r.pid == done; });
      if (it == running.end()) return;
      std::string report;
      char buf[4096];
      for (ssize_t n; (n = ::read(it->fd, buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
      ::close(it->fd);
      const Running r = *it;
      running.erase(it);
      judge(r, status, std::move(report));
    };
    for (const bool persistent : {false, true}) {
      if (persistent && modes == Modes::kOnce) break;
      for (std::uint64_t at = 1; at <= points; ++at) {
        const std::string label = std::string(name) + ":" + std::to_string(at) + (persistent ? "+" : "");
        if (!only.empty() && only != label) continue;
        if (at < firstPoint || at > lastPoint || (at - firstPoint) % stride != 0) continue;
        ++tried;
        while (running.size() >= jobs) reapOne();
        // An isolated run prepares its own copy in the child.
        if (runs == Runs::kShared) fresh();
        else kelvor::registry::ResetStore();
        if (std::getenv("KELVOR_FAULT_NOFORK") != nullptr) {
          // For a debugger: the one point in this process.
          if (runs == Runs::kIsolated) fresh();
          std::printf("%s", RunOnePoint(scenario, fresh, reference, at, persistent).c_str());
          continue;
        }
        std::fflush(nullptr);
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          ::close(pipeFds[0]);
          for (const Running& r : running) ::close(r.fd);
          std::string report;
          if (runs == Runs::kIsolated) {
            report = Isolate(label);
            fresh();
          }
          if (report.empty()) report = RunOnePoint(scenario, fresh, reference, at, persistent);
          // Within what a pipe holds, so that the child never waits for
          // its parent to read.
          if (report.size() > kMaxReportBytes) report.resize(kMaxReportBytes);
          const char* p = report.data();
          std::size_t left = report.size();
          while (left > 0) {
            const ssize_t n = ::write(pipeFds[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
          }
          if (!isolatedRoot_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(isolatedRoot_, ignored);
          }
          ::_exit(0);
        }
        ::close(pipeFds[1]);
        running.push_back({child, pipeFds[0], at, persistent});
      }
    }
    while (!running.empty()) reapOne();
    std::string codes;
    for (const auto& [code, n] : reportedCodes) codes += " " + code + " x" + std::to_string(n);
    std::printf("  %s: %llu fault points, %llu runs, %llu survived;%s\n", name,
                static_cast<unsigned long long>(points), static_cast<unsigned long long>(tried),
                static_cast<unsigned long long>(survived), codes.c_str());
    g_tally.tried += tried;
    g_tally.survived += survived;
  }

  // Moves the child onto copies of the registry and of the test's folder;
  // empty, or why not (as a report's first line).
  std::string Isolate(const std::string& label) {
    namespace fs = std::filesystem;
    const fs::path root = control_test::MakeTempFolder("fault-run");
    if (root.empty()) return "isolating " + label + ": no folder\n";
    std::error_code ec;
    fs::copy(registryDir_, root / "registry", fs::copy_options::recursive, ec);
    if (!ec && !folder_.empty()) fs::copy(folder_, root / "files", fs::copy_options::recursive, ec);
    if (ec) return "isolating " + label + ": " + ec.message() + "\n";
    setenv("KELVOR_REGISTRY_DIR", (root / "registry").c_str(), 1);
    kelvor::registry::ResetStore();
    registryDir_ = root / "registry";
    if (!folder_.empty()) folder_ = root / "files";
    isolatedRoot_ = root;
    return {};
  }

  // One failing run in the child: what the run answered on the first line
  // ("result ok" or "result 0x800203E9"), then one line per problem.
  static std::string RunOnePoint(const std::function<Outcome()>& scenario, const std::function<void()>& prepare,
                                 const Outcome& reference, std::uint64_t at, bool persistent) {
    const std::size_t blocks = fault::LiveGlobalBlocks();
    fault::Plan plan;
    plan.failAt = at;
    plan.persistent = persistent;
    fault::Arm(plan);
    Outcome o;
    try {
      o = scenario();
    } catch (const std::exception& e) {
      o.problem = std::string("exception escaped to the host: ") + e.what();
    }
    fault::Disarm();
    std::string report = std::string("result ") + (o.reported ? Hex(o.code) : "ok") + " [" +
                         fault::KindName(fault::FirstFailedKind()) + "]\n";
    if (!o.problem.empty()) report += o.problem + "\n";
    else if (!o.reported && o.signature != reference.signature)
      report += "succeeded with a different result: " + o.signature + " not " + reference.signature + "\n";
    if (fault::LiveGlobalBlocks() != blocks)
      report += std::to_string(fault::LiveGlobalBlocks()) + " global blocks live, not " + std::to_string(blocks) + "\n";
    if (!KELVOR_LEAK_CHECK()) report += "leaked (report above)\n";
    prepare();
    Outcome again;
    try {
      again = scenario();
    } catch (const std::exception& e) {
      again.problem = std::string("exception escaped to the host: ") + e.what();
    }
    if (!again.problem.empty() || again.reported || again.signature != reference.signature)
      report += "the scenario no longer works afterwards: " + again.problem + "\n";
    return report;
  }

  // GetFileInfo, Load and GetDib of one file in a fresh control.
  Outcome InfoLoadDib(const std::string& path) {
    Outcome out;
    ComPtr<IDispatch> control = NewControl(out);
    if (!control) return out;
    {
      DispatchArgs args;
      args.Add<VT_BSTR>(path);
      if (!Call(control.get(), ids::GetFileInfo, DISPATCH_METHOD, args, out)) return out;
    }
    out.signature = TextOf(control.get(), ids::FileName, out);
    out.signature += " " + std::to_string(LongOf(control.get(), ids::FileSize, out));
    if (out.reported || !out.problem.empty()) return out;
    {
      DispatchArgs args;
      args.Add<VT_BSTR>(path).Add<VT_I4>(LONG{80}).Add<VT_I4>(LONG{60}).Add<VT_I4>(LONG{2});
      if (!Call(control.get(), ids::Load, DISPATCH_METHOD, args, out)) return out;
    }
    OLE_HANDLE handle = 0;
    {
      DispatchArgs args;
      args.Add<VT_I4>(LONG{60}).Add<VT_I4>(LONG{80}).Add<VT_I4>(LONG{2}).Add<VT_BYREF | VT_I4>(&handle);
      if (!Call(control.get(), ids::GetDib, DISPATCH_METHOD, args, out)) return out;
    }
    const auto block = static_cast<HGLOBAL>(handle);
    fault::Pause pause;  // the harness's own reading of the result
    const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(block));
    if (bytes == nullptr) {
      out.problem = "GetDib gave a handle that is no block";
      return out;
    }
    out.signature += " dib " + std::to_string(GlobalSize(block)) + " " +
                     fixtures::Md5Hex(bytes, GlobalSize(block));
    GlobalUnlock(block);
    GlobalFree(block);
    return out;
  }
};

std::string ReadAll(const std::filesystem::path& path) {
  fault::Pause pause;
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
  }
  return bytes;
}

void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
  fault::Pause pause;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// The names in a folder other than the expected ones: a temporary copy
// left behind, a file half renamed.
std::string Strays(const std::filesystem::path& folder, const std::vector<std::string>& expected) {
  fault::Pause pause;
  std::string strays;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) strays += " " + name;
  }
  return strays;
}

// A small run-length coded AVI (8-bit, two frames), as encoders write them.
std::string WriteRleAvi(const std::filesystem::path& folder) {
  std::vector<std::uint32_t> palette(256);
  for (std::uint32_t i = 0; i < 256; ++i) palette[i] = (i << 16) | ((255 - i) << 8) | (i / 2);
  avitest::Stream video;
  video.handler = avitest::Fcc("mrle");
  video.format = avitest::BitmapFormat(96, 64, 8, BI_RLE8, palette);
  std::vector<avitest::Chunk> chunks;
  for (int f = 0; f < 2; ++f) {
    avitest::Bytes rle;
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 96; x += 16) {
        rle.push_back(16);
        rle.push_back(static_cast<std::uint8_t>((x * 2 + y + f * 40) & 0xFF));
      }
      rle.push_back(0);
      rle.push_back(0);
    }
    rle.push_back(0);
    rle.push_back(1);
    chunks.push_back({0, "dc", rle, true});
  }
  const std::string path = (folder / "rle8.avi").string();
  avitest::WriteFile(path, avitest::BuildAvi({video}, chunks));
  return path;
}

TEST_F(FaultHost, FileInfoLoadAndFrames) {
  for (const char* name : {"mjpeg", "mpeg4_xvid"}) {
    const std::string path = fixtures::AviPath(name);
    Sweep(name, [&] { return InfoLoadDib(path); });
  }
  const std::string rle = WriteRleAvi(folder_);
  Sweep("rle8", [&] { return InfoLoadDib(rle); });
}

TEST_F(FaultHost, SetDibAndDraw) {
  // A 24-bit 40 x 30 picture of one colour, handed to the control, then
  // painted into a host's memory DC.
  constexpr LONG kW = 40, kH = 30;
  const DWORD stride = (kW * 3 + 3) & ~3u;
  auto makeBlock = [&] {
    fault::Pause pause;
    HGLOBAL block = GlobalAlloc(GHND, sizeof(BITMAPINFOHEADER) + stride * kH);
    auto* p = static_cast<std::uint8_t*>(GlobalLock(block));
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = kW;
    h.biHeight = kH;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = BI_RGB;
    std::memcpy(p, &h, sizeof h);
    for (LONG y = 0; y < kH; ++y)
      for (LONG x = 0; x < kW; ++x) {
        std::uint8_t* px = p + sizeof h + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 3;
        px[0] = 0x30, px[1] = 0x60, px[2] = 0x90;
      }
    GlobalUnlock(block);
    return block;
  };
  Sweep("SetDib and Draw", [&] {
    Outcome out;
    HGLOBAL block = makeBlock();
    HDC dc = 0;
    {
      fault::Pause pause;
      dc = kelvor::gdi::CreateMemoryDC(64, 48, 0x00FFFFFF);
    }
    ComPtr<IDispatch> control = NewControl(out);
    if (control) {
      DispatchArgs args;
      args.Add<VT_I4>(static_cast<LONG>(block));
      if (Call(control.get(), ids::SetDib, DISPATCH_METHOD, args, out)) {
        const RECT bounds{0, 0, 64, 48};
        DispatchArgs draw;
        draw.Add<VT_I4>(static_cast<LONG>(dc))
            .Add<VT_I8>(static_cast<LONGLONG>(reinterpret_cast<std::intptr_t>(&bounds)))
            .Add<VT_I8>(static_cast<LONGLONG>(reinterpret_cast<std::intptr_t>(&bounds)));
        if (Call(control.get(), ids::Draw, DISPATCH_METHOD, draw, out)) {
          fault::Pause pause;
          out.signature = Hex(GetPixel(dc, 5, 5)) + " " + Hex(GetPixel(dc, 50, 40));
        }
      }
    }
    {
      fault::Resume live;
      control.reset();
    }
    fault::Pause pause;
    // A block the control took is gone with it (handles are never reused
    // at once); one the call never reached is still the host's.
    if (GlobalFlags(block) != GMEM_INVALID_HANDLE) GlobalFree(block);
    DeleteDC(dc);
    return out;
  });
}

// A registry value written over an old one: afterwards it is the old value
// or the new one, also as a fresh connection reads it from disk.
TEST_F(FaultHost, RegistryWrite) {
  const char* kKey = "Software\\Kelvor\\FaultTest";
  auto prepare = [&] {
    fault::Pause pause;
    ASSERT_EQ(CRegistryIO(HKEY_CURRENT_USER).SetRegString("\\HKEY_CURRENT_USER\\Software\\Kelvor\\FaultTest\\Value", "old"), 0);
  };
  auto read = [&] {
    fault::Pause pause;
    return CRegistryIO(HKEY_CURRENT_USER).GetRegString("\\HKEY_CURRENT_USER\\Software\\Kelvor\\FaultTest\\Value", "<none>");
  };
  Sweep("registry write", [&] {
    Outcome out;
    HKEY key = 0;
    fault::Resume live;
    LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) {
      static const char kNew[] = "new";
      rc = RegSetValueExA(key, "Value", 0, REG_SZ, reinterpret_cast<const BYTE*>(kNew), sizeof kNew);
      RegCloseKey(key);
    }
    fault::Pause pause;
    const std::string now = read();
    kelvor::registry::ResetStore();
    const std::string fromDisk = read();
    if (now != fromDisk) out.problem = "read \"" + now + "\" but \"" + fromDisk + "\" from disk";
    else if (rc == ERROR_SUCCESS && now != "new") out.problem = "write succeeded but the value is \"" + now + "\"";
    else if (now != "new" && now != "old") out.problem = "value is \"" + now + "\"";
    if (rc != ERROR_SUCCESS) out.reported = true;
    out.signature = now;
    return out;
  }, prepare, Runs::kIsolated, Modes::kOnce);
}

// A REGEDIT4 import is all or nothing.
TEST_F(FaultHost, RegistryImport) {
  const std::string kText =
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Kelvor\\Imported]\n\"Name\"=\"value\"\n\"Number\"=dword:0000002a\n\n"
      "[HKEY_CURRENT_USER\\Software\\Kelvor\\Imported\\Sub]\n@=\"default\"\n\"Bytes\"=hex:01,02,ff\n";
  std::string before, after;
  auto exportKey = [&] {
    fault::Pause pause;
    std::string text;
    (void)kelvor::registry::ExportText("HKEY_CURRENT_USER\\Software\\Kelvor", &text);
    return text;
  };
  auto prepare = [&] {
    fault::Pause pause;
    (void)RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Kelvor\\Imported");
    ASSERT_EQ(CRegistryIO(HKEY_CURRENT_USER).SetRegString("\\HKEY_CURRENT_USER\\Software\\Kelvor\\Imported\\Name", "old"), 0);
  };
  prepare();
  before = exportKey();
  ASSERT_EQ(kelvor::registry::ImportText(kText), 0);
  after = exportKey();
  ASSERT_NE(before, after);
  Sweep("registry import", [&] {
    Outcome out;
    LONG rc;
    {
      fault::Resume live;
      rc = kelvor::registry::ImportText(kText);
    }
    kelvor::registry::ResetStore();
    const std::string now = exportKey();
    if (rc == ERROR_SUCCESS && now != after) out.problem = "import succeeded but the keys differ";
    else if (rc != ERROR_SUCCESS && now != before) out.problem = "failed import changed the keys:\n" + now;
    if (rc != ERROR_SUCCESS) out.reported = true;
    out.signature = now == after ? "after" : "before";
    return out;
  }, prepare, Runs::kIsolated, Modes::kOnce);
}

// Save over an existing file: the target is the old file or the new copy,
// whole, and nothing else is left in its folder.
TEST_F(FaultHost, SaveOntoAnExistingTarget) {
  const std::string clip = ReadAll(fixtures::AviPath("mjpeg"));
  const std::string old = "an older target, which must stay whole or be replaced whole";
  WriteAll(folder_ / "source.avi", clip);
  auto prepare = [&] {
    fault::Pause pause;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      if (entry.path().filename() != "source.avi") std::filesystem::remove(entry.path());
    WriteAll(folder_ / "target.avi", old);
  };
  Sweep("Save onto an existing target", [&] {
    const std::filesystem::path source = folder_ / "source.avi", target = folder_ / "target.avi";
    Outcome out;
    ComPtr<IDispatch> control = NewControl(out);
    if (control) {
      // Save copies the file of the current picture.
      DispatchArgs load;
      load.Add<VT_BSTR>(source.string()).Add<VT_I4>(LONG{80}).Add<VT_I4>(LONG{60}).Add<VT_I4>(LONG{1});
      if (Call(control.get(), ids::Load, DISPATCH_METHOD, load, out)) {
        DispatchArgs save;
        save.Add<VT_BSTR>(target.string()).Add<VT_I4>(LONG{0});
        const bool saved = Call(control.get(), ids::Save, DISPATCH_METHOD, save, out);
        const std::string now = ReadAll(target);
        if (now != clip && now != old) out.problem = "the target is neither the old file nor the copy";
        else if (saved && now != clip) out.problem = "Save succeeded but the target is the old file";
        out.signature = now == clip ? "copied" : "old";
      }
    }
    if (ReadAll(source) != clip) out.problem += " the source changed";
    if (const std::string strays = Strays(folder_, {"source.avi", "target.avi"}); !strays.empty())
      out.problem += " left in the folder:" + strays;
    return out;
  }, prepare, Runs::kIsolated, Modes::kOnce);
}

// The information dialog renaming the file: afterwards the file has the
// old name or the new one, whole, whatever failed; the call answers 0.
TEST_F(FaultHost, DisplayPropertiesRenames) {
  const std::string clip = ReadAll(fixtures::AviPath("rgb24"));
  auto prepare = [&] {
    fault::Pause pause;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) std::filesystem::remove(entry.path());
    WriteAll(folder_ / "clip.avi", clip);
    headless::ClearDialogQueue();
    (void)headless::TakeModalLog();
    (void)headless::TakeDialogFailures();
  };
  Sweep("DisplayProperties with a rename", [&] {
    const std::filesystem::path before = folder_ / "clip.avi", after = folder_ / "renamed.avi";
    Outcome out;
    ComPtr<IDispatch> control = NewControl(out);
    if (control) {
      DispatchArgs info;
      info.Add<VT_BSTR>(before.string());
      if (Call(control.get(), ids::GetFileInfo, DISPATCH_METHOD, info, out)) {
        {
          fault::Pause pause;
          using Kind = headless::DialogAction::Kind;
          headless::QueueDialogActions({{Kind::Text, IDC_INFO_NAME, "renamed"}, {Kind::Ok, 0, {}}});
        }
        DispatchArgs show;
        show.Add<VT_I4>(LONG{0}).Add<VT_I4>(LONG{0}).Add<VT_BOOL>(VARIANT_FALSE);
        // Answers 0 whatever happens inside; a failed rename is what the
        // files say.
        if (Call(control.get(), ids::DisplayProperties, DISPATCH_METHOD, show, out)) {
          fault::Pause pause;
          const bool renamed = std::filesystem::exists(after);
          const bool kept = std::filesystem::exists(before);
          if (renamed == kept) out.problem = renamed ? "both names exist" : "the file is gone";
          else if (ReadAll(renamed ? after : before) != clip) out.problem = "the file changed";
          out.signature = renamed ? "renamed" : "kept";
          if (!renamed) out.reported = true;
        } else if (!out.reported) {
          out.problem += " DisplayProperties did not answer 0";
        } else if (out.code != static_cast<std::uint32_t>(E_OUTOFMEMORY)) {
          out.problem += " DisplayProperties reported " + Hex(out.code) + " instead of answering 0";
        }
      }
    }
    {
      fault::Pause pause;
      headless::ClearDialogQueue();
    }
    return out;
  }, prepare, Runs::kIsolated, Modes::kOnce);
}

// What registration writes, as REGEDIT4 text of each key it touches; the
// media-file-type entries left out when asked (unregistration's answer does
// not depend on removing them, so a failure there leaves them behind).
std::string RegistrationState(bool withMediaFileTypeEntries = true) {
  fault::Pause pause;
  const std::string clsid = kelvor::GuidToString(MEDIAFTLib::CLSID_MediaFileType);
  const std::string libid = kelvor::GuidToString(MEDIAFTLib::LIBID_MEDIAFTLib);
  std::string state;
  for (const std::string& key :
       {"HKEY_CLASSES_ROOT\\CLSID\\" + clsid, std::string("HKEY_CLASSES_ROOT\\Kelvor.MediaFileTypeCtrl.1"),
        "HKEY_CLASSES_ROOT\\TypeLib\\" + libid,
        std::string(withMediaFileTypeEntries ? "HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\MFT" : ""),
        std::string("HKEY_CLASSES_ROOT\\Component Categories")}) {
    if (key.empty()) continue;
    std::string text;
    state += kelvor::registry::ExportText(key, &text) == ERROR_SUCCESS ? text : key + ": none\n";
  }
  return state;
}

// Registration passes thousands of points (the type library is loaded and
// walked, dozens of keys written), so each fails alone here, as in the other
// scenarios that change files or keys: the sweep with failures that stay
// would double the suite's longest parts; the scenarios that change
// nothing run it.
TEST_F(FaultHost, RegistrationAndUnregistration) {
  const auto reg = reinterpret_cast<control_test::DllSimpleFn>(GetProcAddress(module_, "DllRegisterServer"));
  const auto unreg = reinterpret_cast<control_test::DllSimpleFn>(GetProcAddress(module_, "DllUnregisterServer"));
  ASSERT_TRUE(reg && unreg);
  auto run = [&](control_test::DllSimpleFn fn, bool withMediaFileTypeEntries) {
    Outcome out;
    HRESULT hr;
    {
      fault::Resume live;
      hr = fn();
    }
    if (FAILED(hr)) {
      out.reported = true;
      out.code = static_cast<std::uint32_t>(hr);
    }
    out.signature = RegistrationState(withMediaFileTypeEntries);
    return out;
  };
  Sweep("DllRegisterServer", [&] { return run(reg, true); }, [&] {
    fault::Pause pause;
    (void)unreg();
  }, Runs::kIsolated, Modes::kOnce);
  Sweep("DllUnregisterServer", [&] { return run(unreg, false); }, [&] {
    fault::Pause pause;
    (void)reg();
  }, Runs::kIsolated, Modes::kOnce);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::printf("fault points: %llu tried, %llu survived\n", static_cast<unsigned long long>(g_tally.tried),
              static_cast<unsigned long long>(g_tally.survived));
  return rc;
}
