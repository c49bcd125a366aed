// A read-only file read by absolute 64-bit offsets. Every read is checked
// against the file's size, so a header that points past the end fails here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <kernel/expected.h>

namespace kelvor::avi {

// The RIFF header, hdrl and the chunks before movi of common writers fit
// in 16 KiB (ffmpeg's come to about 6 KiB, OpenDML super indexes included);
// a larger header list is read from the file itself.
inline constexpr std::size_t kHeadBytes = 16u << 10;

// What names one version of a file: a changed file (written, replaced,
// touched) has another identity, so what was parsed of it is not reused.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtimeSeconds = 0, mtimeNanoseconds = 0;
  // A digest of the parsed headers: file times tick coarsely, so a file
  // rewritten at once with the same size can keep its times.
  std::uint64_t headers = 0;
  bool operator==(const FileIdentity&) const = default;
};

class FileSource {
 public:
  FileSource() = default;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource();

  // Opens path for reading; the error names the path.
  [[nodiscard]] static Expected<std::unique_ptr<FileSource>> Open(const std::string& path);

  [[nodiscard]] std::uint64_t size() const { return m_size; }
  [[nodiscard]] const std::string& path() const { return m_path; }
  [[nodiscard]] const FileIdentity& identity() const { return m_identity; }
  void SetHeadersDigest(std::uint64_t digest) { m_identity.headers = digest; }
  // Exactly n bytes at offset into out; fails (naming what) when the file
  // ends first or the read fails.
  [[nodiscard]] Status ReadAt(std::uint64_t offset, void* out, std::size_t n, const char* what) const;
  [[nodiscard]] Expected<std::vector<std::uint8_t>> ReadBlock(std::uint64_t offset, std::size_t n,
                                                              const char* what) const;
  // Reads the first min(size, kHeadBytes) bytes in one go and answers
  // reads that lie wholly inside them from memory until DropHead: the
  // header walk at open then costs one read instead of one per chunk.
  // False (nothing held, reads go to the file) when that read fails.
  [[nodiscard]] bool HoldHead();
  void DropHead();

 private:
  [[nodiscard]] Error PastEnd(std::uint64_t offset, const char* what) const;

  int m_fd = -1;
  std::uint64_t m_size = 0;
  std::string m_path;
  FileIdentity m_identity;
  std::unique_ptr<std::uint8_t[]> m_head;  // HoldHead's copy, m_headSize bytes
  std::size_t m_headSize = 0;
};

// Small sequential reads (chunk headers) through a window of the file, so
// a run of tiny chunks costs one read per window instead of one each.
class WindowReader {
 public:
  explicit WindowReader(const FileSource& file) : m_file(file) {}
  // As FileSource::ReadAt; reads larger than the window go to the file.
  [[nodiscard]] Status ReadAt(std::uint64_t offset, void* out, std::size_t n, const char* what);
  [[nodiscard]] const FileSource& file() const { return m_file; }

 private:
  // 4 KiB: 512 empty chunks per read, and where chunks are large (frames
  // between the headers) a read costs about what 8 bytes would.
  static constexpr std::size_t kWindowBytes = 4u << 10;
  const FileSource& m_file;
  std::unique_ptr<std::uint8_t[]> m_window;
  std::uint64_t m_start = 0;
  std::size_t m_length = 0;
};

}  // namespace kelvor::avi
