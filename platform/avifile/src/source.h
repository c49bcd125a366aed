// A read-only file read by absolute 64-bit offsets. Every read is checked
// against the file's size, so a header that points past the end fails here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <kernel/expected.h>

namespace kelvor::avi {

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
  // Exactly n bytes at offset into out; fails (naming what) when the file
  // ends first or the read fails.
  [[nodiscard]] Expected<bool> ReadAt(std::uint64_t offset, void* out, std::size_t n,
                                      const char* what) const;
  [[nodiscard]] Expected<std::vector<std::uint8_t>> ReadBlock(std::uint64_t offset, std::size_t n,
                                                              const char* what) const;

 private:
  int m_fd = -1;
  std::uint64_t m_size = 0;
  std::string m_path;
};

}  // namespace kelvor::avi
