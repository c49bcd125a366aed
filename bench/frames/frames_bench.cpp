// Frames through the control as a host gets them, against a peer doing the
// same job directly with libavformat, libavcodec and libswscale:
//  - ours: Kelvor.ocx loaded with LoadLibraryA, a control from its class
//    object, then per frame Load(path, 160, 120, N) and GetDib(120, 160, N)
//    through IDispatch, the block handed out freed with GlobalFree;
//  - the peer: the file opened with libavformat, a seek back to the key
//    frame, libavcodec decoding forward to the frame and libswscale reducing
//    it to 160x120 BGR24 with its area filter, everything closed again.
// Then whole processes: `kelvor thumb` against a plain libav program
// (bench_peer_thumb) making the same 160x120 picture of the first frame,
// and against ffmpegthumbnailer where it is installed; and the floor of a
// compressed file, a process that only loads the libavcodec module.
// The first, middle and last frame of raw (BI_RGB 24-bit), MJPEG and MPEG-4
// 640x480 video of 30 seconds. Fixtures are made at start into a temporary
// folder with ffmpeg; the AVI handler is registered in a temporary registry
// by the kelvor program's register-runtime; both are removed at exit.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <avifile/avifile.h>
#include <kernel/memory.h>
#include <kernel/module.h>
#include <mediaft.h>
#include <ole/automation.h>
#include <ole/com_ptr.h>
#include <ole/dispatch.h>
#include <registry/registry.h>

#include "peer.h"


namespace {

namespace ids = MEDIAFTLib::dispid::_DMediaFileType;

constexpr int kWidth = 640, kHeight = 480, kSeconds = 30;
// The size asked of both sides: a quarter of the frame each way, so the
// aspect ratio is kept exactly and both give 160x120.
constexpr int kOutWidth = 160, kOutHeight = 120;
// Mean absolute difference per byte above which the two sides are taken to
// show different pictures. The control reduces with the imaging kit and
// the peer with libswscale's area filter, so they differ by rounding and by
// the filters' edges; a wrong frame or a garbled picture is far above.
constexpr double kMaxMeanDifference = 12.0;

std::string g_dir;       // the temporary folder of the fixtures
std::string g_registry;  // the temporary registry folder

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_frames: %s\n", what.c_str());
  std::error_code ec;
  if (!g_dir.empty()) std::filesystem::remove_all(g_dir, ec);
  if (!g_registry.empty()) std::filesystem::remove_all(g_registry, ec);
  std::exit(1);
}

// Runs program with args (no shell); fails the run when it does not succeed.
void Run(const std::string& program, const std::vector<std::string>& args, const std::string& what) {
  std::vector<std::string> copy = args;
  std::string prog = program;
  std::vector<char*> argv{prog.data()};
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) Fail("fork failed");
  if (pid == 0) {
    ::execvp(argv[0], argv.data());
    std::fprintf(stderr, "bench_frames: cannot run %s (install it: make setup)\n", argv[0]);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(what + " failed");
}

std::string Encode(const std::string& name, const std::vector<std::string>& codec) {
  const std::string path = g_dir + "/" + name + ".avi";
  std::vector<std::string> args = {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=640x480:rate=15", "-t", std::to_string(kSeconds)};
  args.insert(args.end(), codec.begin(), codec.end());
  args.push_back(path);
  Run(KELVOR_BENCH_FFMPEG, args, "ffmpeg making " + path);
  return path;
}

// --- Our side: the control as a host drives it ------------------------------

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

struct Host {
  HMODULE module = 0;
  kelvor::ComPtr<IClassFactory> factory;
  kelvor::ComPtr<IDispatch> control;

  void Start() {
    module = LoadLibraryA(KELVOR_OCX_PATH);
    if (!module) Fail(std::string("cannot load ") + KELVOR_OCX_PATH);
    auto get = reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
    if (!get || get(MEDIAFTLib::CLSID_MediaFileType, IID_IClassFactory, factory.put_void()) != S_OK)
      Fail("no class object from the module");
    if (factory->CreateInstance(nullptr, IID_IDispatch, control.put_void()) != S_OK) Fail("no control");
  }
  void Stop() {
    control.reset();
    factory.reset();
    if (module) FreeLibrary(module);
    module = 0;
  }
};
Host g_host;

// A member's SCODE result; the error text in *error when it fails.
SCODE Call(DISPID id, kelvor::DispatchArgs& args, std::string* error) {
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO excep{};
  const HRESULT hr = kelvor::InvokeDispatch(g_host.control.get(), id, DISPATCH_METHOD, args, &result, &excep);
  SCODE sc = hr == S_OK && result.vt == VT_ERROR ? result.scode : (hr == DISP_E_EXCEPTION ? excep.scode : hr);
  if (hr == S_OK && result.vt != VT_ERROR) sc = E_UNEXPECTED;
  if (sc != S_OK && error) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(sc));
    *error = std::string(code) + (excep.bstrDescription ? ": " + kelvor::BstrToUtf8(excep.bstrDescription) : "");
  }
  kelvor::ClearExcepInfo(&excep);
  VariantClear(&result);
  return sc;
}

// Load then GetDib of frame (counted from 1); the block handed out, which
// the caller frees, or 0 with the reason in *error.
HGLOBAL OurFrame(const std::string& path, LONG frame, std::string* error) {
  kelvor::DispatchArgs load;
  load.Add<VT_BSTR>(path).Add<VT_I4>(LONG{kOutWidth}).Add<VT_I4>(LONG{kOutHeight}).Add<VT_I4>(frame);
  if (Call(ids::Load, load, error) != S_OK) {
    if (error) *error = "Load: " + *error;
    return 0;
  }
  OLE_HANDLE handle = 0;
  kelvor::DispatchArgs get;
  get.Add<VT_I4>(LONG{kOutHeight}).Add<VT_I4>(LONG{kOutWidth}).Add<VT_I4>(frame).Add<VT_BYREF | VT_I4>(&handle);
  if (Call(ids::GetDib, get, error) != S_OK || handle == 0) {
    if (error) *error = "GetDib: " + *error;
    return 0;
  }
  return static_cast<HGLOBAL>(handle);
}

using peer::PeerFrame;

// --- Benchmarks --------------------------------------------------------------

struct Video {
  std::string name;
  std::string path;
  LONG frames = 0;
};
std::vector<Video> g_videos;

// Frame counted from 0 for which = first, middle, last.
LONG FramePos(const Video& v, int which) { return which == 0 ? 0 : which == 1 ? v.frames / 2 : v.frames - 1; }

void BM_Ours(benchmark::State& state, const Video* v, int which) {
  const LONG pos = FramePos(*v, which);
  std::string error;
  for (auto _ : state) {
    const HGLOBAL block = OurFrame(v->path, pos + 1, &error);
    if (!block) {
      state.SkipWithError(("our frame failed: " + error).c_str());
      break;
    }
    benchmark::DoNotOptimize(block);
    (void)GlobalFree(block);
  }
  state.counters["frame"] = static_cast<double>(pos);
}

void BM_Peer(benchmark::State& state, const Video* v, int which) {
  const LONG pos = FramePos(*v, which);
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    if (!PeerFrame(v->path, pos, out)) {
      state.SkipWithError("the peer's frame failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["frame"] = static_cast<double>(pos);
}

// A whole process, as a thumbnailer runs one per file: `kelvor thumb` of
// the first frame at 160x120 against the peer program doing the same job
// (start-up and loading included). Real time, since the work is another
// process's.
void RunQuiet(const std::vector<std::string>& argv, benchmark::State& state) {
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    state.SkipWithError("fork failed");
    return;
  }
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError((argv[0] + " failed").c_str());
}

void BM_ProcessOurs(benchmark::State& state, const Video* v) {
  const std::string out = g_dir + "/thumb.png";
  for (auto _ : state) RunQuiet({KELVOR_PROGRAM_PATH, "thumb", "--module", KELVOR_OCX_PATH, v->path, out}, state);
}

// What a compressed thumbnail costs before any code of ours runs: a process
// that maps the libavcodec module and exits (bench_load_module).
void BM_ProcessFloor(benchmark::State& state) {
  for (auto _ : state) RunQuiet({KELVOR_LOAD_MODULE_PATH, KELVOR_LAVC_MODULE_PATH}, state);
}

void BM_ProcessPeer(benchmark::State& state, const Video* v) {
  const std::string out = g_dir + "/thumb.ppm";
  for (auto _ : state) RunQuiet({KELVOR_PEER_THUMB_PATH, v->path, "0", out}, state);
}

// ffmpegthumbnailer as a file manager runs it, once per file at its
// default seek, for the whole process's ratio against a desktop
// thumbnailer; skipped where it is not installed.
std::string OnPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = dirs.substr(at, end - at) + "/" + program;
    if (end > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

void BM_ProcessFfmpegthumbnailer(benchmark::State& state, const Video* v) {
  static const std::string program = OnPath("ffmpegthumbnailer");
  if (program.empty()) {
    state.SkipWithError("ffmpegthumbnailer is not installed");
    return;
  }
  const std::string out = g_dir + "/thumb-ffmpegthumbnailer.png";
  for (auto _ : state) RunQuiet({program, "-i", v->path, "-o", out, "-s", "160"}, state);
}

// Checks once per position that both sides give a 160x120 picture of the
// same frame, so the timings compare the same work. Returns false (having
// said why) when the control cannot give frames yet.
bool CheckParity() {
  for (const Video& v : g_videos) {
    for (int which = 0; which < 3; ++which) {
      const LONG pos = FramePos(v, which);
      std::string error;
      const HGLOBAL block = OurFrame(v.path, pos + 1, &error);
      if (!block) {
        std::fprintf(stderr, "bench_frames: %s frame %ld: the control gives no frame (%s)\n", v.name.c_str(),
                     static_cast<long>(pos), error.c_str());
        return false;
      }
      std::vector<std::uint8_t> peer;
      if (!PeerFrame(v.path, pos, peer)) Fail(v.name + ": the peer's frame failed");
      const auto* dib = static_cast<const std::uint8_t*>(GlobalLock(block));
      std::int32_t w = 0, h = 0;
      std::uint16_t bits = 0;
      std::memcpy(&w, dib + 4, 4);
      std::memcpy(&h, dib + 8, 4);
      std::memcpy(&bits, dib + 14, 2);
      const std::size_t row = (std::size_t{kOutWidth} * 3 + 3) / 4 * 4;
      if (w != kOutWidth || h != kOutHeight || bits != 24 || GlobalSize(block) < 40 + row * kOutHeight)
        Fail(v.name + ": the control's picture is not 160x120 bottom-up 24-bit (" + std::to_string(w) + "x" +
             std::to_string(h) + ", " + std::to_string(bits) + " bits)");
      std::uint64_t sum = 0;
      for (int y = 0; y < kOutHeight; ++y) {
        const std::uint8_t* a = dib + 40 + std::size_t(kOutHeight - 1 - y) * row;
        const std::uint8_t* b = peer.data() + std::size_t(y) * kOutWidth * 3;
        for (int x = 0; x < kOutWidth * 3; ++x) sum += static_cast<std::uint64_t>(std::abs(int{a[x]} - int{b[x]}));
      }
      (void)GlobalUnlock(block);
      (void)GlobalFree(block);
      const double mean = static_cast<double>(sum) / (double{kOutWidth} * 3 * kOutHeight);
      std::fprintf(stderr, "parity %-6s frame %3ld: mean |ours - peer| = %.3f per byte\n", v.name.c_str(),
                   static_cast<long>(pos), mean);
      if (mean > kMaxMeanDifference) Fail(v.name + ": ours and the peer give different pictures");
    }
  }
  return true;
}

LONG StreamLength(const std::string& path) {
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  if (AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) != AVIERR_OK ||
      AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) != AVIERR_OK)
    Fail("open " + path + ": " + kelvor::AviLastErrorText());
  const LONG n = AVIStreamLength(stream);
  AVIStreamRelease(stream);
  AVIFileRelease(file);
  if (n <= 0) Fail(path + ": no frames");
  return n;
}

std::string MakeTemp(const char* name) {
  std::string templ = (std::filesystem::temp_directory_path() / name).string();
  if (!::mkdtemp(templ.data())) Fail("cannot make a temporary folder");
  return templ;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  av_log_set_level(AV_LOG_ERROR);

  g_dir = MakeTemp("kelvor-bench-frames-XXXXXX");
  g_registry = MakeTemp("kelvor-bench-frames-registry-XXXXXX");
  // The registry of this run alone; the runtime's registration names our
  // AVI reader as the handler there, as make setup does for a user.
  ::setenv("KELVOR_REGISTRY_DIR", g_registry.c_str(), 1);
  Run(KELVOR_PROGRAM_PATH, {"register-runtime"}, "kelvor register-runtime");
  kelvor::registry::ResetStore();

  // 30 seconds of 640x480 at 15 frames a second; MPEG-4 with 4-second groups
  // and two B-frames, so the middle and last frames lie deep in a group.
  g_videos.push_back({"raw", Encode("raw", {"-c:v", "rawvideo", "-pix_fmt", "bgr24"})});
  g_videos.push_back({"mjpeg", Encode("mjpeg", {"-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj420p"})});
  g_videos.push_back({"mpeg4", Encode("mpeg4", {"-c:v", "mpeg4", "-q:v", "3", "-g", "60", "-bf", "2"})});
  AVIFileInit();
  for (Video& v : g_videos) v.frames = StreamLength(v.path);

  g_host.Start();
  // Without frames from the control (Load and GetDib not there yet) the
  // benchmarks still register, and each reports why it is skipped.
  (void)CheckParity();

  const char* names[3] = {"first", "middle", "last"};
  for (const Video& v : g_videos)
    for (int which = 0; which < 3; ++which) {
      const std::string tail = v.name + "/" + names[which];
      benchmark::RegisterBenchmark(("Frames/ours/" + tail).c_str(), BM_Ours, &v, which)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("Frames/peer/" + tail).c_str(), BM_Peer, &v, which)
          ->Unit(benchmark::kMillisecond);
    }
  for (const Video& v : g_videos) {
    benchmark::RegisterBenchmark(("Process/ours/" + v.name).c_str(), BM_ProcessOurs, &v)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Process/peer/" + v.name).c_str(), BM_ProcessPeer, &v)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Process/ffmpegthumbnailer/" + v.name).c_str(), BM_ProcessFfmpegthumbnailer, &v)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("Process/floor/libavcodec", BM_ProcessFloor)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_host.Stop();
  AVIFileExit();

  kelvor::registry::ResetStore();
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
  std::filesystem::remove_all(g_registry, ec);
  return 0;
}
