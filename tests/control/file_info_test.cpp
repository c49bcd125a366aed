// GetFileInfo as a host sees it: AVI files written at test time, the
// handler that the runtime's registration names (set by running the kelvor
// program's register-runtime in the test's own registry), the properties the
// call fills, the failures with their codes, texts and appended paths, and no
// file left open by any call.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cfenv>
#include <filesystem>
#include <string>
#include <vector>

#include <avifile/avifile.h>
#include <framework/datetime.h>
#include <helper/registry_io.h>
#include <lang/resource_ids.h>
#include <mediaft.h>
#include <ole/automation.h>
#include <ole/com_ptr.h>
#include <ole/dispatch.h>
#include <registry/registry.h>

#include "control_host.h"
#include "tests/platform/avifile/avi_writer.h"

namespace {

using namespace control_test;
using kelvor::DispatchArgs;
using namespace MEDIAFTLib;
namespace ids = MEDIAFTLib::dispid::_DMediaFileType;

avitest::Stream Video(std::uint32_t compression, std::uint16_t bits, std::uint32_t scale = 1,
                      std::uint32_t rate = 25) {
  avitest::Stream s;
  s.scale = scale;
  s.rate = rate;
  std::vector<std::uint32_t> palette;
  if (bits == 8) palette.assign(256, 0x00808080u);
  s.format = avitest::BitmapFormat(4, 2, bits, compression, palette);
  return s;
}

avitest::Stream Audio(std::uint16_t tag, std::uint16_t channels) {
  avitest::Stream s;
  s.type = avitest::Fcc("auds");
  s.scale = 1;
  s.rate = 8000;
  s.sampleSize = 2u * channels;
  s.format = avitest::WaveFormat(tag, channels, 8000);
  return s;
}

// One control activated in a host window (so the language library is
// chosen and texts exist), the runtime registered in a fresh registry
// (twice: registration is idempotent), and a folder of files for the test.
class FileInfoHost : public PlacedControlHost {
 protected:
  FileInfoHost() : PlacedControlHost({.folderPrefix = "file-info", .registrations = 2}) {}

  std::string Write(const std::string& name, const avitest::Bytes& data) {
    const std::string path = (folder_ / name).string();
    EXPECT_TRUE(avitest::WriteFile(path, data)) << path;
    return path;
  }
  std::string WriteAvi(const std::string& name, const std::vector<avitest::Stream>& streams,
                       int frames = 3) {
    std::vector<avitest::Chunk> chunks;
    for (int i = 0; i < frames; ++i) {
      chunks.push_back({0, "db", avitest::Bytes(24, 0x40), true});
      for (std::size_t s = 1; s < streams.size(); ++s) {
        chunks.push_back({static_cast<int>(s), "wb", avitest::Bytes(16, 0), true});
      }
    }
    return Write(name, avitest::BuildAvi(streams, chunks));
  }

  SCODE GetFileInfo(const std::string& path) {
    DispatchArgs args;
    args.Add<VT_BSTR>(path);
    return Method(control_.get(), ids::GetFileInfo, args);
  }
  // The failed call's SCODE and description.
  std::pair<SCODE, std::string> FailingGetFileInfo(const std::string& path) {
    DispatchArgs args;
    args.Add<VT_BSTR>(path);
    EXCEPINFO excep = FailingCall(control_.get(), ids::GetFileInfo, args, DISPATCH_METHOD);
    std::pair<SCODE, std::string> result{excep.scode, kelvor::BstrToUtf8(excep.bstrDescription)};
    EXPECT_EQ(excep.dwHelpContext, 0xFFFFFFFFu);
    kelvor::ClearExcepInfo(&excep);
    return result;
  }
  DATE Date(DISPID id) { return Get<VT_DATE, DATE>(control_.get(), id); }
};

// What a file's status tells, read here independently: size and times.
struct Expected {
  LONG size;
  DATE creation;
  DATE modification;
};
Expected StatusOf(const std::string& path) {
  struct statx sx {};
  EXPECT_EQ(statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx), 0);
  const std::time_t mtime = static_cast<std::time_t>(sx.stx_mtime.tv_sec);
  const std::time_t birth =
      (sx.stx_mask & STATX_BTIME) ? static_cast<std::time_t>(sx.stx_btime.tv_sec) : mtime;
  return {static_cast<LONG>(sx.stx_size), COleDateTime(birth).m_dt, COleDateTime(mtime).m_dt};
}

TEST_F(FileInfoHost, ReadableFilesFillNamePathSizeAndDates) {
  struct Case {
    const char* name;
    std::vector<avitest::Stream> streams;
  };
  const std::vector<Case> cases = {
      {"rgb24.avi", {Video(BI_RGB, 24)}},
      {"rle8 with pcm.avi", {Video(BI_RLE8, 8), Audio(0x0001, 2)}},
      {"adpcm.AVI", {Video(BI_RGB, 16), Audio(0x0002, 1)}},
      {"g723.avi", {Video(BI_RGB, 32), Audio(0x0400, 1)}},
      {"second stream text.avi", {Video(BI_RGB, 24), [] {
                                     avitest::Stream t;
                                     t.type = avitest::Fcc("txts");
                                     t.format = avitest::Bytes(4, 0);
                                     return t;
                                   }()}},
      // An infinite rate: the duration is 0 and nothing traps.
      {"scale zero.avi", {Video(BI_RGB, 24, 0, 25)}},
      {"rate zero.avi", {Video(BI_RGB, 24, 1, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteAvi(c.name, c.streams);
    // A known last-write time, so the dates are not merely "now".
    const timespec times[2] = {{1589710830, 0}, {1589710830, 0}};  // 2020-05-17 10:20:30 UTC
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const Expected expected = StatusOf(path);

    const int descriptors = OpenDescriptorCount();
    EXPECT_EQ(GetFileInfo(path), S_OK) << Text(control_.get(), ids::LastErrorMessage);
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "a file or stream was left open";
    EXPECT_EQ(Text(control_.get(), ids::Pathname), path);
    EXPECT_EQ(Text(control_.get(), ids::FileName), c.name);
    EXPECT_EQ(Long(control_.get(), ids::FileSize), expected.size);
    EXPECT_EQ(Date(ids::ModificationDate), expected.modification);
    EXPECT_EQ(Date(ids::ModificationDate), COleDateTime(std::time_t{1589710830}).m_dt);
    EXPECT_EQ(Date(ids::CreationDate), expected.creation);
    // The picture is not touched: still none.
    EXPECT_EQ(Long(control_.get(), ids::PixelWidth), 0);
  }
}

// A host that runs with floating-point traps on: a scale or rate of 0 makes
// the duration's divisions divide by zero, which must neither trap nor
// leave the host's exception flags changed.
TEST_F(FileInfoHost, DurationArithmeticNeverTrapsTheHost) {
  const std::string scaleZero = WriteAvi("scale zero.avi", {Video(BI_RGB, 24, 0, 25)});
  const std::string bothZero = WriteAvi("both zero.avi", {Video(BI_RGB, 24, 0, 0)});
  const std::string rateZero = WriteAvi("rate zero.avi", {Video(BI_RGB, 24, 1, 0)});
  std::feclearexcept(FE_ALL_EXCEPT);
  ASSERT_NE(feenableexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW), -1);
  for (const std::string& path : {scaleZero, bothZero, rateZero}) {
    EXPECT_EQ(GetFileInfo(path), S_OK) << path;
  }
  const int raised = std::fetestexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
  (void)fedisableexcept(FE_ALL_EXCEPT);
  EXPECT_EQ(raised, 0);
}

TEST_F(FileInfoHost, TheNameIsTheLastComponentOfEitherSeparator) {
  std::filesystem::create_directories(folder_ / "sub");
  (void)WriteAvi("sub/Clip.Avi", {Video(BI_RGB, 24)});
  // The path is kept exactly as the host gave it, doubled separator and all.
  const std::string odd = (folder_ / "sub").string() + "//Clip.Avi";
  EXPECT_EQ(GetFileInfo(odd), S_OK);
  EXPECT_EQ(Text(control_.get(), ids::Pathname), odd);
  EXPECT_EQ(Text(control_.get(), ids::FileName), "Clip.Avi");
  // Relative paths, with and without a folder.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder_);
  EXPECT_EQ(GetFileInfo("sub/Clip.Avi"), S_OK);
  EXPECT_EQ(Text(control_.get(), ids::FileName), "Clip.Avi");
  std::filesystem::current_path(folder_ / "sub");
  EXPECT_EQ(GetFileInfo("Clip.Avi"), S_OK);
  EXPECT_EQ(Text(control_.get(), ids::FileName), "Clip.Avi");
  EXPECT_EQ(Text(control_.get(), ids::Pathname), "Clip.Avi");
  std::filesystem::current_path(previous);
}

TEST_F(FileInfoHost, AMissingFileReports1003WithThePathAndChangesNothing) {
  const std::string good = WriteAvi("good.avi", {Video(BI_RGB, 24)});
  ASSERT_EQ(GetFileInfo(good), S_OK);
  const LONG size = Long(control_.get(), ids::FileSize);
  const std::string text = EnglishText(IDS_ERR_FILE_NOT_FOUND);

  for (const std::string& path : {(folder_ / "missing.avi").string(), std::string()}) {
    SCOPED_TRACE(path);
    const auto [scode, description] = FailingGetFileInfo(path);
    EXPECT_EQ(scode, Scode(MFT_FILE_NOT_FOUND));
    EXPECT_EQ(description, text + path);
    EXPECT_EQ(Text(control_.get(), ids::LastErrorMessage), text + path);
    // The status was never read: the previous file is still described.
    EXPECT_EQ(Text(control_.get(), ids::Pathname), good);
    EXPECT_EQ(Long(control_.get(), ids::FileSize), size);
  }
}

// Files whose status reads but which cannot be read as AVI video: 1006,
// message 211 and the stored path, with the new path, name, size and dates
// already in place, and nothing left open.
TEST_F(FileInfoHost, FilesThatAreNotReadableVideoReport1006WithTheNewFilesStatus) {
  std::vector<std::string> paths;
  const std::string text = "RIFF is not what this is; plain text\n";
  paths.push_back(Write("notes.avi", avitest::Bytes(text.begin(), text.end())));
  paths.push_back(Write("empty.avi", {}));
  paths.push_back(WriteAvi("audio only.avi", {Audio(0x0001, 2)}));
  // A compression nothing here decodes: the frame count and size were
  // written before the decompressor was looked for.
  paths.push_back(WriteAvi("unknown codec.avi", {Video(avitest::Fcc("ZQZQ"), 24)}));
  // A video format block too short for a bitmap header.
  {
    avitest::Stream shortFormat = Video(BI_RGB, 24);
    shortFormat.format.resize(12);
    paths.push_back(WriteAvi("short format.avi", {shortFormat}));
  }
  std::filesystem::create_directories(folder_ / "a folder.avi");
  paths.push_back((folder_ / "a folder.avi").string());

  const std::string message = EnglishText(IDS_ERR_INVALID_FORMAT);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const Expected expected = StatusOf(path);
    const int descriptors = OpenDescriptorCount();
    const auto [scode, description] = FailingGetFileInfo(path);
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "a file or stream was left open";
    EXPECT_EQ(scode, Scode(MFT_INVALID_FORMAT));
    EXPECT_EQ(description, message + path);
    EXPECT_EQ(Text(control_.get(), ids::Pathname), path);
    EXPECT_EQ(Text(control_.get(), ids::FileName),
              std::filesystem::path(path).filename().string());
    EXPECT_EQ(Long(control_.get(), ids::FileSize), expected.size);
    EXPECT_EQ(Date(ids::CreationDate), expected.creation);
    EXPECT_EQ(Date(ids::ModificationDate), expected.modification);
  }
}

TEST_F(FileInfoHost, AFileOf2GiBOrMoreReportsTheLargest32BitSize) {
  const std::string path = (folder_ / "huge.avi").string();
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Sparse: no data is written.
  ASSERT_EQ(ftruncate(fd, off_t{3} << 30), 0);
  ASSERT_EQ(close(fd), 0);
  const auto [scode, description] = FailingGetFileInfo(path);
  EXPECT_EQ(scode, Scode(MFT_INVALID_FORMAT));
  EXPECT_EQ(Long(control_.get(), ids::FileSize), 2147483647);
}

TEST_F(FileInfoHost, TheHandlerIsLookedUpOnEveryOpen) {
  const std::string path = WriteAvi("clip.avi", {Video(BI_RGB, 24)});
  CRegistryIO registry(HKEY_CURRENT_USER);
  const std::string message = EnglishText(IDS_ERR_INVALID_FORMAT);

  // A class identifier no reader answers to, and text that is none.
  for (const char* handler : {"{01234567-89AB-CDEF-0123-456789ABCDEF}", "not a class id"}) {
    SCOPED_TRACE(handler);
    ASSERT_EQ(registry.SetRegString(kHandlerValue, handler), 0);
    const auto [scode, description] = FailingGetFileInfo(path);
    EXPECT_EQ(scode, Scode(MFT_INVALID_FORMAT));
    EXPECT_EQ(description, message + path);
  }
  // No handler registered: the library chooses by content.
  ASSERT_EQ(registry.DeleteValue(kHandlerValue), 0);
  ASSERT_EQ(registry.GetRegString(kHandlerValue, "none"), "none");
  EXPECT_EQ(GetFileInfo(path), S_OK);
  // Registered again while the control lives: the next open uses it.
  ASSERT_EQ(registry.SetRegString(kHandlerValue, kelvor::GuidToString(CLSID_KelvorAviReader)), 0);
  EXPECT_EQ(GetFileInfo(path), S_OK);
}

TEST_F(FileInfoHost, NoFileStaysOpenAcrossCalls) {
  const std::string path = WriteAvi("held.avi", {Video(BI_RLE8, 8), Audio(0x0001, 1)});
  const int descriptors = OpenDescriptorCount();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(GetFileInfo(path), S_OK);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  // Nothing keeps the file: once removed, its storage is gone at once.
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  ASSERT_EQ(unlink(path.c_str()), 0);
  const std::string fdDir = "/proc/self/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fdDir)) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    EXPECT_EQ(target.string().find("held.avi"), std::string::npos) << target;
  }
  // And after the file is gone, the status is what fails.
  const auto [scode, description] = FailingGetFileInfo(path);
  EXPECT_EQ(scode, Scode(MFT_FILE_NOT_FOUND));
}

}  // namespace
