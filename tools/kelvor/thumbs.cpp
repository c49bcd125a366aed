/*
 * Makes thumbnails of many AVI files at once, either into a mirror of the folders or into the
 * shared cache. ParseThumbsArguments builds the request and Run::Go carries it out: FindFiles
 * lists the jobs, NameMirrors names their pictures, and a set of workers, each with its own host
 * and control, takes jobs by index until none is left or a signal asks for a stop. Thumbnail turns
 * one job into an Outcome, and Finish counts and prints it under a lock. The job list must be
 * complete before the first worker starts, since workers read it without locking.
 */
#include "thumbs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <span>
#include <thread>

#include <avifile/avifile.h>
#include <gdi/gdi.h>
#include <kernel/memory.h>
#include <ole/automation.h>

#include "control_calls.h"
#include "dib_files.h"
#include "host.h"
#include "md5.h"
#include "placed_file.h"
#include "thumbnail_cache.h"
#include "values.h"

namespace kelvor::host {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Largest side asked of the control: the imaging kit's and the window's bound.
constexpr int kMaxSide = 16384;
// More workers than this only contend for the disk and the memory bus.
constexpr unsigned kMaxJobs = 256;

kelvor::Error Usage(std::string message) {
  kelvor::Error e;
  e.code = 87;  // ERROR_INVALID_PARAMETER
  e.operation = "thumbs";
  e.message = std::move(message);
  return e;
}

// Accepts the text only when all of it is a number in range, so "160px" and an empty string fail.
// *out is written on success alone.
bool WholeNumber(std::string_view text, long lowest, long highest, long* out) {
  long v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || v < lowest || v > highest)
    return false;
  *out = v;
  return true;
}

// The handler does nothing but set this flag, since little else is allowed in a signal handler.
// Workers look at it between files, so a file already begun is finished.
std::atomic<bool> g_stop{false};
extern "C" void OnStopSignal(int) { g_stop.store(true); }

// One file to make a thumbnail of, and where it goes in a mirror.
struct Job {
  fs::path file;      // as found
  fs::path relative;  // below the folder given, or the file's name
  fs::path mirrored;  // --out: relative's folder and NAME.png
};

// NAME is the file's name without its extension, unless another file
// would get the same picture (clip.avi and clip.AVI in one folder): then
// each of those keeps its whole name (clip.avi.png), so none overwrites
// another's.
void NameMirrors(std::vector<Job>& jobs) {
  // Two passes are needed: whether a stem is shared is known only after all jobs are counted.
  // sub/clip.avi gives sub/clip.png when it is alone with that stem.
  std::map<fs::path, int> uses;
  auto stemmed = [](const Job& j) { return j.relative.parent_path() / (j.relative.stem().string() + ".png"); };
  for (const Job& j : jobs) ++uses[stemmed(j)];
  for (Job& j : jobs)
    j.mirrored = uses[stemmed(j)] > 1 ? j.relative.parent_path() / (j.relative.filename().string() + ".png")
                                      : stemmed(j);
}

struct Outcome {
  enum class Status { Made, UpToDate, FailedBefore, Failed };
  // Failed is the starting value, so an early return in Thumbnail reports a failure without
  // setting the status; success has to be stated.
  Status status = Status::Failed;
  std::string output;
  // Zero here and in the sizes means not known, and is printed as null in JSON.
  std::int32_t frame = 0;
  std::int32_t width = 0, height = 0;
  long long ms = 0;
  // A failure: the control's code and text (or the host's), and the reason below.
  std::string code, text, reason;
  long controlCode = 0;
};

const char* StatusName(Outcome::Status s) {
  switch (s) {
    case Outcome::Status::Made: return "made";
    case Outcome::Status::UpToDate: return "up to date";
    case Outcome::Status::FailedBefore: return "failed before";
    case Outcome::Status::Failed: break;
  }
  return "failed";
}

// Reads the 12 bytes of the RIFF header: "RIFF", a 4-byte size that is not looked at, and "AVI ".
// A shorter file does not match. O_NONBLOCK keeps the open from hanging if the path turns out to
// be a pipe.
bool IsAviByContent(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char head[12] = {};
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  (void)::close(fd);
  return n == static_cast<ssize_t>(sizeof head) && std::memcmp(head, "RIFF", 4) == 0 &&
         std::memcmp(head + 8, "AVI ", 4) == 0;
}

// The AVI files below the paths, in a stable order; *problems gets a
// failure for each path that is neither a folder nor an AVI file.
std::vector<Job> FindFiles(const std::vector<std::string>& paths, std::vector<std::pair<std::string, Outcome>>* problems) {
  std::vector<Job> jobs;
  for (const std::string& given : paths) {
    std::error_code ec;
    const fs::file_status st = fs::status(given, ec);
    if (fs::is_directory(st)) {
      std::vector<Job> found;
      // The error_code forms keep an unreadable folder from throwing. An error ends the walk, but
      // files found up to then are still used, and the folder is reported as a problem after them.
      for (auto it = fs::recursive_directory_iterator(given, fs::directory_options::skip_permission_denied, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code fileEc;
        // Inside a folder, files that are not AVI are passed over silently; only a path named by
        // the user is reported for that.
        if (it->is_regular_file(fileEc) && IsAviByContent(it->path()))
          found.push_back({it->path(), it->path().lexically_relative(given), {}});
      }
      // Directory order is unspecified, so sorting makes the order repeatable. It is done per
      // folder, which keeps the order in which the paths were given.
      std::sort(found.begin(), found.end(), [](const Job& a, const Job& b) { return a.file < b.file; });
      jobs.insert(jobs.end(), found.begin(), found.end());
      if (ec) {
        Outcome o;
        o.code = HexCode(static_cast<HRESULT>(0x80070000u | 3u));
        o.text = "cannot read the folder " + given + ": " + ec.message();
        problems->emplace_back(given, o);
      }
    } else if (fs::is_regular_file(st) && IsAviByContent(given)) {
      jobs.push_back({given, fs::path(given).filename(), {}});
    } else {
      Outcome o;
      const bool missing = !fs::exists(st);
      // An HRESULT made from a Win32 code: 2 for a file not found gives 0x80070002, 13 for invalid
      // data gives 0x8007000D.
      o.code = HexCode(static_cast<HRESULT>(0x80070000u | (missing ? 2u : 13u)));
      o.text = missing ? "no such file or folder" : "not an AVI file (by its content)";
      problems->emplace_back(given, o);
    }
  }
  return jobs;
}

// Writes bytes to target, which appears whole or not at all.
bool WriteBeside(const fs::path& target, const std::string& bytes, mode_t mode, std::string* error) {
  const Placement placed =
      PlaceFile(target.string(), std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), mode);
  if (placed) return true;
  *error = (placed.naming ? "cannot write " : "cannot write beside ") + target.string() + ": " +
           std::strerror(placed.error);
  return false;
}

// One run over one request. Go sets up the shared members while it is alone, the workers then
// share them, and Go reads the totals once they have been joined.
class Run {
 public:
  explicit Run(const ThumbsRequest& r) : request_(r) {
    if (r.cache) {
      // With the cache, the size asked for only picks the folder, and the folder's side is what
      // gets made: 200x100 has a larger side of 200, so it goes to "large" at 256 x 256.
      flavour_ = FlavourFor(r.sizeGiven ? std::max(r.width, r.height) : 128);
      cacheRoot_ = ThumbnailCacheRoot();
      width_ = height_ = flavour_.side;
    } else {
      width_ = r.width;
      height_ = r.height;
    }
  }

  int Go() {
    // The folders are read on a thread of their own while the first host
    // opens: both take a while on a large folder, and neither needs the other.
    std::vector<std::pair<std::string, Outcome>> problems;
    // An exception leaving a thread's function would end the program, so it is carried over and
    // thrown again after the join. This and problems are declared before finder, so they outlive
    // it if Host::Open throws.
    std::exception_ptr findFailed;
    std::jthread finder([&] {
      try {
        jobs_ = FindFiles(request_.paths, &problems);
      } catch (...) {
        findFailed = std::current_exception();
      }
    });
    // One host first: it loads the module and registers its type library
    // once, so the workers' hosts find it registered.
    std::string warning;
    auto first = Host::Open(request_.module, &warning);
    // jobs_ and problems belong to the finder until this join; nothing may read them earlier.
    finder.join();
    if (findFailed) std::rethrow_exception(findFailed);
    NameMirrors(jobs_);
    // Printed before terminal_ is set, so these lines carry no progress text, and before problems
    // is moved from.
    for (auto& [path, o] : problems) Print(path, o);
    failures_ = std::move(problems);
    total_ = jobs_.size() + failures_.size();
    // Paths that failed in the search count as done: 40 files and 2 bad paths start at 2 of 42.
    done_ = failures_.size();
    terminal_ = isatty(STDOUT_FILENO) == 1;
    if (!first) {
      Complain(first.error().ToString());
      return 1;
    }
    // hardware_concurrency may return 0 when it cannot tell, hence the floor of 1.
    unsigned jobs = request_.jobs ? request_.jobs : std::max(1u, std::thread::hardware_concurrency());
    // No more workers than files, but at least one even when there are no files.
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(jobs_.size(), 1)));

    struct sigaction stop {}, oldInt{}, oldTerm{};
    stop.sa_handler = &OnStopSignal;
    // SA_RESTART lets system calls that the signal interrupts carry on where the system supports
    // it, so the file in hand is not failed by the stop itself.
    stop.sa_flags = SA_RESTART;
    sigemptyset(&stop.sa_mask);
    // Cleared before the handlers go in, so that a stop left from an earlier run does not end this
    // one at once.
    g_stop.store(false);
    sigaction(SIGINT, &stop, &oldInt);
    sigaction(SIGTERM, &stop, &oldTerm);

    // Set again here so that the rate does not include the search and the opening of the first
    // host.
    start_ = Clock::now();
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < jobs; ++i) workers.emplace_back([this] { Work(); });
    for (std::thread& t : workers) t.join();
    // The former handlers come back only after the workers have ended; until then a second signal
    // just sets the flag again.
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    ClearProgress();

    if (!failures_.empty()) {
      Complain(std::to_string(failures_.size()) + " of " + std::to_string(total_) + " files failed:");
      for (const auto& [path, o] : failures_) {
        const std::string line = "  " + path + ": " + Describe(o) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
      }
    }
    // A stop outranks failures in the exit status. 130 is the shell's 128 plus 2, the number of
    // SIGINT, and is used for SIGTERM too.
    if (g_stop.load()) {
      Complain("stopped after " + std::to_string(done_) + " of " + std::to_string(total_) + " files");
      return 130;
    }
    // Files that are up to date or failed in an earlier run do not make the status 1.
    return failures_.empty() ? 0 : 1;
  }

 private:
  static void Complain(const std::string& text) {
    const std::string line = "kelvor: thumbs: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  static std::string Describe(const Outcome& o) {
    std::string s = o.code + " " + QuotedText(o.text);
    if (!o.reason.empty()) s += " (" + o.reason + ")";
    return s;
  }

  // One worker: a host and a control of its own, then files until none is left.
  void Work() {
    (void)CoInitialize(nullptr);
    {
      // The inner block destroys the host, and its control with it, before CoUninitialize closes
      // COM on this thread.
      std::string warning;
      auto opened = Host::Open(request_.module, &warning);
      std::unique_ptr<Host> host = opened ? std::move(*opened) : nullptr;
      // A worker whose setup failed still takes files and gives each of them this text as its
      // error, so they appear in the output and the counts.
      std::string failure = opened ? std::string() : opened.error().ToString();
      if (host) {
        auto made = host->NewControl();
        if (!made) failure = made.error().ToString();
        else (void)host->GiveWindow(width_, height_);  // error texts from the language library
      }
      while (!g_stop.load()) {
        // fetch_add hands each index to one worker only. The counter runs past the end, by one for
        // each worker that finds nothing left.
        const std::size_t i = next_.fetch_add(1);
        if (i >= jobs_.size()) break;
        Outcome o;
        if (!failure.empty()) {
          o.code = HexCode(E_FAIL);
          o.text = failure;
        } else {
          const Clock::time_point t0 = Clock::now();
          o = Thumbnail(*host, jobs_[i]);
          o.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        }
        Finish(jobs_[i].file.string(), o);
      }
    }
    CoUninitialize();
  }

  // Makes one picture: look in the cache first, then load frames until one will do, then write it.
  // Failures come back in the Outcome, and the block from GetDib is freed here on the paths that
  // got one.
  Outcome Thumbnail(Host& host, const Job& job) {
    Outcome o;
    IDispatch* control = host.Control();
    std::error_code ec;
    // The URI, and so the entry's name, must not depend on how the path was typed: clips/../a.avi
    // and a.avi give the same one. Symbolic links are not resolved.
    const fs::path absolute = fs::absolute(job.file, ec).lexically_normal();
    std::string uri;
    std::int64_t mtime = 0;
    fs::path target, failEntry;
    if (request_.cache) {
      struct stat st {};
      // Without a modification time neither kind of entry can be checked or written, so this
      // failure leaves no entry behind.
      if (::stat(job.file.c_str(), &st) != 0) {
        o.code = HexCode(static_cast<HRESULT>(0x80070002u));
        o.text = std::string("cannot read the file: ") + std::strerror(errno);
        return o;
      }
      mtime = static_cast<std::int64_t>(st.st_mtime);
      uri = FileUri(absolute);
      const std::string name = Md5Hex(uri) + ".png";
      target = cacheRoot_ / flavour_.folder / name;
      failEntry = cacheRoot_ / "fail" / "kelvor" / name;
      o.output = target.string();
      // A good thumbnail is looked for before a failure entry, so it wins when both match the
      // file.
      if (EntryIsUpToDate(target, uri, mtime)) {
        o.status = Outcome::Status::UpToDate;
        return o;
      }
      if (EntryIsUpToDate(failEntry, uri, mtime)) {
        o.status = Outcome::Status::FailedBefore;
        o.output = failEntry.string();
        return o;
      }
    } else {
      target = fs::path(request_.outDir) / job.mirrored;
      o.output = target.string();
    }

    // A file whose timing cannot be read is still given to the control, so that the reported error
    // is the control's own.
    const std::optional<VideoTiming> timing = ReadVideoTiming(job.file.string());
    const std::vector<std::int32_t> frames = CandidateFrames(request_.frame, timing.value_or(VideoTiming{1, 0, 0}));
    HGLOBAL block = 0;
    // Only auto goes round more than once. A flat picture is freed and the next candidate tried;
    // the last candidate is kept without a look, so a clip that is flat throughout still gets a
    // picture.
    for (std::size_t k = 0; k < frames.size(); ++k) {
      CallAnswer a = Load(control, job.file.string(), width_, height_, frames[k]);
      if (!a.Failed()) a = GetDib(control, height_, width_, frames[k], &block);
      (void)host.TakeEvents();
      if (a.Failed()) {
        o.code = HexCode(a.code);
        o.controlCode = a.ControlCode();
        o.text = a.text;
        o.reason = kelvor::AviLastErrorText();
        break;
      }
      o.frame = frames[k];
      const bool last = k + 1 == frames.size();
      if (last || request_.frame.kind != FrameChoice::Kind::Auto) break;
      const void* bits = GlobalLock(block);
      const bool flat = LooksFlat(bits, GlobalSize(block));
      (void)GlobalUnlock(block);
      if (!flat) break;
      (void)GlobalFree(block);
      // Must be cleared: if the next Load fails, the test below would otherwise take the freed
      // handle for a picture.
      block = 0;
    }
    if (!block) {
      // The failure entry spares later runs from decoding this file again while its time is
      // unchanged. The entry is reported as the output only if it was really written.
      if (request_.cache && WriteFailEntry(failEntry, uri, mtime)) o.output = failEntry.string();
      return o;
    }
    std::string error;
    const bool written = WriteThumbnail(block, target, uri, mtime, &o, &error);
    (void)GlobalFree(block);
    // A failure to write leaves no failure entry, because it says nothing about the file itself; a
    // later run can try again.
    if (!written) {
      o.code = HexCode(static_cast<HRESULT>(0x8007001Du));  // ERROR_WRITE_FAULT
      o.text = error;
      return o;
    }
    o.status = Outcome::Status::Made;
    return o;
  }

  // Folders of the cache are the user's own (0700), as the cache asks:
  // those made here, from the cache's root down.
  bool MakeFolders(const fs::path& folder, bool privateFolders, std::string* error) const {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      *error = "cannot make the folder " + folder.string() + ": " + ec.message();
      return false;
    }
    // The walk goes from the folder up to and including the cache's root: for "normal" that is
    // normal and thumbnails, stopping at .cache. An error from permissions is ignored.
    // has_relative_path ends the walk at "/", whose parent is itself.
    if (privateFolders)
      for (fs::path p = folder; p.has_relative_path() && p != cacheRoot_.parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::owner_all, ec);
    return true;
  }

  bool WriteThumbnail(HGLOBAL block, const fs::path& target, const std::string& uri, std::int64_t mtime,
                      Outcome* o, std::string* error) {
    // Fills the size in *o and returns true, or puts the reason in *error and returns false. The
    // block stays with the caller either way.
    if (!MakeFolders(target.parent_path(), request_.cache, error)) return false;
    if (!request_.cache) {
      auto w = WriteDibFile(block, target.string(), PictureFormat::Png);
      if (!w) {
        *error = w.error().ToString();
        return false;
      }
      o->width = w->width;
      // A DIB's height is negative when its rows run from the top down; the report wants the plain
      // size.
      o->height = w->height < 0 ? -w->height : w->height;
      return true;
    }
    // The PNG is made in memory and gets its text chunks on the way to
    // the target.
    DibLayout layout;
    auto encoded = EncodeDibPng(block, &layout);
    if (!encoded) {
      *error = encoded.error().ToString();
      return false;
    }
    o->width = layout.width;
    o->height = layout.height < 0 ? -layout.height : layout.height;
    const std::string png(encoded->begin(), encoded->end());
    auto tagged = WithPngText(png, {{"Thumb::URI", uri},
                                    {"Thumb::MTime", std::to_string(mtime)},
                                    {"Thumb::Image::Width", std::to_string(o->width)},
                                    {"Thumb::Image::Height", std::to_string(o->height)},
                                    {"Software", "kelvor thumbs"}});
    if (!tagged) {
      *error = tagged.error().ToString();
      return false;
    }
    return WriteBeside(target, *tagged, 0600, error);
  }

  // A failure entry: a 1 x 1 PNG naming the file and its time, so that
  // readers of the cache do not try it again until the file changes.
  bool WriteFailEntry(const fs::path& entry, const std::string& uri, std::int64_t mtime) {
    std::string error;
    if (!MakeFolders(entry.parent_path(), true, &error)) return false;
    const HDC dc = kelvor::gdi::CreateMemoryDC(1, 1, 0);
    if (!dc) return false;
    // The result is checked only after the DC is deleted, so a failed encoding does not leak it.
    auto encoded = EncodeDcPng(dc, "make a failure entry");
    (void)DeleteDC(dc);
    if (!encoded) return false;
    const std::string png(encoded->begin(), encoded->end());
    auto tagged = WithPngText(png, {{"Thumb::URI", uri}, {"Thumb::MTime", std::to_string(mtime)},
                                    {"Software", "kelvor thumbs"}});
    return tagged && WriteBeside(entry, *tagged, 0600, &error);
  }

  // The count, the failure list and the line change under one lock, so the progress text agrees
  // with the lines above it. It calls PrintLocked, since Print would take the same non-recursive
  // mutex again.
  void Finish(const std::string& path, const Outcome& o) {
    std::lock_guard lock(printLock_);
    ++done_;
    if (o.status == Outcome::Status::Failed) failures_.emplace_back(path, o);
    PrintLocked(path, o);
  }
  void Print(const std::string& path, const Outcome& o) {
    std::lock_guard lock(printLock_);
    PrintLocked(path, o);
  }

  // The caller holds printLock_. With JSON each file is one object on a line of its own, and
  // "error" is null unless the status is Failed, so "failed before" carries no error.
  void PrintLocked(const std::string& path, const Outcome& o) {
    std::string line;
    const bool failed = o.status == Outcome::Status::Failed;
    if (request_.json) {
      line = "{\"path\": " + JsonString(path) + ", \"output\": " + (o.output.empty() ? "null" : JsonString(o.output)) +
             ", \"status\": " + JsonString(StatusName(o.status)) +
             ", \"frame\": " + (o.frame ? std::to_string(o.frame) : "null") +
             ", \"width\": " + (o.width ? std::to_string(o.width) : "null") +
             ", \"height\": " + (o.height ? std::to_string(o.height) : "null") + ", \"ms\": " + std::to_string(o.ms) +
             ", \"error\": " +
             (failed ? "{\"code\": " + JsonString(o.code) + ", \"control_code\": " + std::to_string(o.controlCode) +
                           ", \"text\": " + JsonString(o.text) + ", \"reason\": " + JsonString(o.reason) + "}"
                     : std::string("null")) +
             "}\n";
    } else if (failed) {
      line = path + ": failed: " + Describe(o) + "\n";
    } else if (o.status == Outcome::Status::Made) {
      line = path + " -> " + o.output + ": " + std::to_string(o.width) + " x " + std::to_string(o.height) +
             ", frame " + std::to_string(o.frame) + ", " + std::to_string(o.ms) + " ms\n";
    } else {
      line = path + " -> " + o.output + ": " + StatusName(o.status) + "\n";
    }
    // The progress text has no line end and stays on the last row. The return and the erase
    // sequence wipe it, the result takes its place, and fresh progress follows.
    if (terminal_) line = "\r\033[K" + line + ProgressText();
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

  // "12/40 files, 35.2 files/s, 1 s left", for a terminal only.
  std::string ProgressText() const {
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
    char buf[160];
    // The time left is shown only with a rate above zero, which the division needs, and while
    // files remain.
    if (rate > 0 && done_ < total_)
      std::snprintf(buf, sizeof buf, "%zu/%zu files, %.1f files/s, %.0f s left", done_, total_, rate,
                    static_cast<double>(total_ - done_) / rate);
    else
      std::snprintf(buf, sizeof buf, "%zu/%zu files", done_, total_);
    return buf;
  }
  void ClearProgress() {
    if (!terminal_) return;
    std::fputs("\r\033[K", stdout);
    std::fflush(stdout);
  }

  // Held by reference, so the request must outlive the Run.
  const ThumbsRequest& request_;
  CacheFlavour flavour_;
  fs::path cacheRoot_;
  int width_ = 0, height_ = 0;
  // Filled by the finder thread, named by NameMirrors, then only read while workers run.
  std::vector<Job> jobs_;
  std::atomic<std::size_t> next_{0};
  std::mutex printLock_;  // guards the output and everything below
  std::vector<std::pair<std::string, Outcome>> failures_;
  std::size_t done_ = 0, total_ = 0;
  bool terminal_ = false;
  Clock::time_point start_ = Clock::now();
};

}  // namespace

kelvor::Expected<ThumbsRequest> ParseThumbsArguments(const std::vector<std::string>& args) {
  ThumbsRequest r;
  bool outGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool takesValue = a == "--out" || a == "--size" || a == "--frame" || a == "--jobs" || a == "--module";
    // Checked once for all options with a value, so that each args[++i] below stays in range.
    if (takesValue && i + 1 >= args.size()) return Usage(a + " needs a value");
    if (a == "--out") {
      r.outDir = args[++i];
      outGiven = true;
    } else if (a == "--cache") {
      r.cache = true;
    } else if (a == "--json") {
      r.json = true;
    } else if (a == "--module") {
      r.module = args[++i];
    } else if (a == "--jobs") {
      long n = 0;
      if (!WholeNumber(args[++i], 1, kMaxJobs, &n))
        return Usage("--jobs takes a number from 1 to " + std::to_string(kMaxJobs) + ", not '" + args[i] + "'");
      r.jobs = static_cast<unsigned>(n);
    } else if (a == "--size") {
      const std::string& v = args[++i];
      const std::size_t x = v.find('x');
      long w = 0, h = 0;
      // A single N makes a square: 320 is 320 x 320. With more than one x the split is at the
      // first, so 320x240x1 fails on "240x1".
      const bool ok = x == std::string::npos
                          ? WholeNumber(v, 1, kMaxSide, &w) && (h = w, true)
                          : WholeNumber(std::string_view(v).substr(0, x), 1, kMaxSide, &w) &&
                                WholeNumber(std::string_view(v).substr(x + 1), 1, kMaxSide, &h);
      if (!ok) return Usage("--size takes N or WxH, each from 1 to " + std::to_string(kMaxSide) + ", not '" + v + "'");
      r.width = static_cast<int>(w);
      r.height = static_cast<int>(h);
      r.sizeGiven = true;
    } else if (a == "--frame") {
      const auto choice = ParseFrameChoice(args[++i]);
      if (!choice)
        return Usage("--frame takes a frame number, a time (90s, 1:30), a share (10%) or auto, not '" + args[i] + "'");
      r.frame = *choice;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" is too short for this test and counts as a path.
      return Usage("unknown option '" + a + "'");
    } else {
      r.paths.push_back(a);
    }
  }
  // Tested after the loop, so the order of the options does not matter.
  if (outGiven && r.cache) return Usage("--out and --cache exclude each other");
  if (!outGiven) r.outDir = ".";
  if (r.paths.empty()) return Usage("takes one or more files or folders");
  return r;
}

int MakeThumbnails(const ThumbsRequest& request) { return Run(request).Go(); }

}  // namespace kelvor::host
