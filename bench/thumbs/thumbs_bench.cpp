// Thumbnails of a folder of 1,000 small AVI files: kelvor thumbs with 1, 2,
// 4 and 8 worker threads (each with a control of its own), and
// ffmpegthumbnailer started once per file, as a file manager without a
// folder-wide thumbnailer does; beside them, the same work split over as
// many one-job processes, the machine's ceiling for the threads. Rates are
// files per second of wall time.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 1000;
// A thumbnail of the usual list size; every fixture is larger in one side
// or equal, so each picture is fitted.
constexpr const char* kSide = "128";

struct Folder {
  fs::path root, in;
  std::vector<fs::path> files;
  std::string error;
};

// Starts argv with standard output and error to /dev/null; its pid, or -1.
pid_t Start(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The exit status of a started process, or -1.
int Wait(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int Spawn(const std::vector<std::string>& args) { return Wait(Start(args)); }

const Folder& TheFolder() {
  static Folder f = [] {
    Folder folder;
    std::string pattern = (fs::temp_directory_path() / "kelvor-bench-thumbs-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      folder.error = "no temporary folder";
      return folder;
    }
    folder.root = pattern;
    folder.in = folder.root / "in";
    fs::create_directories(folder.in);
    fs::create_directories(folder.root / "registry");
    setenv("KELVOR_REGISTRY_DIR", (folder.root / "registry").c_str(), 1);
    std::vector<fs::path> fixtures;
    for (const auto& e : fs::directory_iterator(KELVOR_FIXTURE_AVI_DIR))
      if (e.path().extension() == ".avi") fixtures.push_back(e.path());
    std::sort(fixtures.begin(), fixtures.end());
    for (int i = 0; i < kFiles && !fixtures.empty(); ++i) {
      const fs::path& from = fixtures[static_cast<std::size_t>(i) % fixtures.size()];
      const fs::path to = folder.in / (std::to_string(i) + "-" + from.filename().string());
      fs::copy_file(from, to);
      folder.files.push_back(to);
    }
    if (Spawn({KELVOR_PROGRAM_PATH, "register-runtime"}) != 0) folder.error = "kelvor register-runtime failed";
    return folder;
  }();
  return f;
}

// Each iteration times the whole process over the folder, and the same
// command over an empty folder: the process's start-up (loading, the first
// host), which does not depend on the jobs, so that "running" is the rate
// of the workers once started. Outputs are removed before each run, so
// every run makes all of its files anew.
void BM_KelvorThumbs(benchmark::State& state) {
  const Folder& f = TheFolder();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  const std::string jobs = std::to_string(state.range(0));
  const fs::path out = f.root / ("out-" + jobs);
  const fs::path none = f.root / "empty";
  fs::create_directories(none);
  auto run = [&](const fs::path& in) {
    std::error_code ignored;
    fs::remove_all(out, ignored);
    const auto t0 = std::chrono::steady_clock::now();
    const int status = Spawn({KELVOR_PROGRAM_PATH, "thumbs", "--module", KELVOR_OCX_PATH, "--out", out.string(),
                              "--size", kSide, "--frame", "1", "--jobs", jobs, in.string()});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    return status == 0 ? took.count() : -1.0;
  };
  double whole = 0, startup = 0;
  for (auto _ : state) {
    const double empty = run(none);
    const double full = run(f.in);
    if (empty < 0 || full < 0) {
      state.SkipWithError("kelvor thumbs failed");
      return;
    }
    state.SetIterationTime(full);
    whole += full;
    startup += empty;
  }
  const double n = static_cast<double>(state.iterations());
  const double files = static_cast<double>(f.files.size());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(f.files.size()));
  state.counters["startup_ms"] = 1000 * startup / n;
  state.counters["running_files_per_s"] = whole > startup ? files * n / (whole - startup) : 0;
}
BENCHMARK(BM_KelvorThumbs)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The machine's own ceiling for the same work: N kelvor processes of one
// job each, started together, each on its Nth of the files (no state shared
// between them at all). The threads of one process can at best match it.
void BM_KelvorProcessesOneJobEach(benchmark::State& state) {
  const Folder& f = TheFolder();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const fs::path parts = f.root / ("parts-" + std::to_string(n));
  std::vector<fs::path> ins, outs;
  for (std::size_t k = 0; k < n; ++k) {
    ins.push_back(parts / ("in-" + std::to_string(k)));
    outs.push_back(parts / ("out-" + std::to_string(k)));
    fs::create_directories(ins.back());
  }
  for (std::size_t i = 0; i < f.files.size(); ++i) {
    const fs::path to = ins[i % n] / f.files[i].filename();
    std::error_code ec;
    if (!fs::exists(to)) fs::create_hard_link(f.files[i], to, ec);
    if (ec) fs::copy_file(f.files[i], to, ec);
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    for (const fs::path& out : outs) fs::remove_all(out, ignored);
    state.ResumeTiming();
    std::vector<pid_t> pids;
    for (std::size_t k = 0; k < n; ++k)
      pids.push_back(Start({KELVOR_PROGRAM_PATH, "thumbs", "--module", KELVOR_OCX_PATH, "--out", outs[k].string(),
                            "--size", kSide, "--frame", "1", "--jobs", "1", ins[k].string()}));
    bool ok = true;
    for (pid_t pid : pids) ok = Wait(pid) == 0 && ok;
    if (!ok) {
      state.SkipWithError("a kelvor thumbs process failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(f.files.size()));
}
BENCHMARK(BM_KelvorProcessesOneJobEach)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FfmpegthumbnailerPerFile(benchmark::State& state) {
  const Folder& f = TheFolder();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  if (Spawn({"ffmpegthumbnailer", "-v"}) < 0) {
    state.SkipWithError("ffmpegthumbnailer is not installed");
    return;
  }
  const fs::path out = f.root / "out-ffmpegthumbnailer";
  fs::create_directories(out);
  for (auto _ : state) {
    for (const fs::path& file : f.files) {
      const fs::path png = out / (file.stem().string() + ".png");
      // -t 0: the first frame, as kelvor's --frame 1.
      if (Spawn({"ffmpegthumbnailer", "-i", file.string(), "-o", png.string(), "-s", kSide, "-t", "0"}) != 0) {
        state.SkipWithError(("ffmpegthumbnailer failed on " + file.string()).c_str());
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(f.files.size()));
}
BENCHMARK(BM_FfmpegthumbnailerPerFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const Folder& f = TheFolder();
  std::error_code ignored;
  if (!f.root.empty()) fs::remove_all(f.root, ignored);
  return 0;
}
