// Shared pieces of the AVI fuzz targets: the input as a file the reader can
// open by path, and a check that stops the run when an invariant breaks.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/check.h"
#include "support/little_endian.h"

namespace avifuzz {

// Stops the run so libFuzzer keeps the input: a contract of the library
// broke without the sanitizers seeing it.
#define AVIFUZZ_CHECK(cond) KELVOR_CHECK(cond)

// The input as a regular file: a memory file (no disk traffic, one per
// process so parallel jobs never share one), reopened by the reader through
// /proc/self/fd like any path.
class InputFile {
 public:
  InputFile() {
    m_fd = ::memfd_create("avifuzz", MFD_CLOEXEC);
    if (m_fd < 0) {
      std::perror("memfd_create");
      std::abort();
    }
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() { ::close(m_fd); }

  // Replaces the file's content with data; aborts when the file cannot be
  // written (a fault of the machine, not of the input).
  const std::string& Write(const std::uint8_t* data, std::size_t size) {
    AVIFUZZ_CHECK(::ftruncate(m_fd, 0) == 0);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(m_fd, data + done, size - done, static_cast<off_t>(done));
      AVIFUZZ_CHECK(n > 0);
      done += static_cast<std::size_t>(n);
    }
    return m_path;
  }

 private:
  int m_fd = -1;
  std::string m_path;
};

using kelvor::test::Le32;

}  // namespace avifuzz
