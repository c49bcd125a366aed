// Shared helpers: a fresh temporary folder per test and RAII owners of the
// library's objects.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <avifile/avifile.h>

#include "avi_writer.h"

namespace avitest {

// Gives the tests a scratch folder and owners that undo library calls when a scope ends. TempDir
// makes its folder on construction and removes it with its contents on destruction; the Ref
// structs start null, are filled by an open call and release what they hold. C++ destroys in
// reverse order of declaration, so Library belongs before the references, and Decoder lists file,
// stream and frame so that the frame is closed first.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("KELVOR_TEST_TMP");
    std::filesystem::path root = base ? base : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(root);
    std::string templ = (root / "avifile-XXXXXX").string();
    // mkdtemp replaces the X's in templ's own buffer. If it fails, m_path stays empty and the
    // destructor removes nothing.
    if (::mkdtemp(templ.data())) m_path = templ;
  }
  ~TempDir() {
    // With an error_code remove_all reports a failure instead of throwing out of the destructor.
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  [[nodiscard]] std::string File(const std::string& name) const { return m_path + "/" + name; }
  [[nodiscard]] std::string Write(const std::string& name, const Bytes& data) const {
    const std::string p = File(name);
    EXPECT_TRUE(WriteFile(p, data)) << p;
    return p;
  }

 private:
  std::string m_path;
};

struct Library {
  Library() { AVIFileInit(); }
  ~Library() { AVIFileExit(); }
};

struct FileRef {
  PAVIFILE p = nullptr;
  ~FileRef() { AVIFileRelease(p); }
};
struct StreamRef {
  PAVISTREAM p = nullptr;
  ~StreamRef() { AVIStreamRelease(p); }
};
struct FrameRef {
  PGETFRAME p = nullptr;
  ~FrameRef() {
    if (p) (void)AVIStreamGetFrameClose(p);
  }
};

// Opens path's first video stream and a decoder on it.
struct Decoder {
  FileRef file;
  StreamRef stream;
  FrameRef frame;
  explicit Decoder(const std::string& path) {
    EXPECT_EQ(AVIFileOpenA(&file.p, path.c_str(), OF_READ, nullptr), AVIERR_OK) << kelvor::AviLastErrorText();
    // After a failed step the rest is skipped and frame.p stays null, so Get returns null instead
    // of asking for a frame.
    if (!file.p) return;
    EXPECT_EQ(AVIFileGetStream(file.p, &stream.p, streamtypeVIDEO, 0), AVIERR_OK);
    if (!stream.p) return;
    frame.p = AVIStreamGetFrameOpen(stream.p, nullptr);
    EXPECT_NE(frame.p, nullptr) << kelvor::AviLastErrorText();
  }
  const std::uint8_t* Get(LONG pos) {
    return frame.p ? static_cast<const std::uint8_t*>(AVIStreamGetFrame(frame.p, pos)) : nullptr;
  }
};

// The packed DIB's header fields, read byte by byte.
inline std::uint32_t Le32(const void* p, std::size_t at) {
  const auto* b = static_cast<const std::uint8_t*>(p) + at;
  // The top byte is widened to unsigned before the shift, because a value of 0x80 or more moved up
  // 24 bits does not fit a signed int.
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
inline std::uint16_t Le16(const void* p, std::size_t at) {
  const auto* b = static_cast<const std::uint8_t*>(p) + at;
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

}  // namespace avitest
