/*
 * Opens a regular file and reads exact byte ranges from it, each checked against the size taken at
 * open. A read wholly inside the held head is copied from memory; others use positioned reads, so
 * calls share no file position. WindowReader sits in front of a FileSource and refills its own
 * small buffer on a miss. A failed read names what was being read and gives an offset.
 */
#include "source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <kernel/errors.h>
#include <kernel/fault.h>

namespace kelvor::avi {

Error FileSource::PastEnd(std::uint64_t offset, const char* what) const {
  return Error{ERROR_HANDLE_EOF, std::string("read ") + what,
               "runs past the end of " + m_path + " (the data ends at byte " + std::to_string(m_size) + ")",
               static_cast<std::size_t>(offset)};
}

FileSource::~FileSource() {
  if (m_fd >= 0) ::close(m_fd);
}

Expected<std::unique_ptr<FileSource>> FileSource::Open(const std::string& path) {
  const int fd = KELVOR_FAULT(FileOpen) ? (errno = EIO, -1) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Each refusal in Open carries the same code, so only the text tells a missing path from a
  // denied one.
  if (fd < 0)
    return Error{ERROR_FILE_NOT_FOUND, "open " + path, std::strerror(errno), 0};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error{ERROR_FILE_NOT_FOUND, "open " + path, "not a regular file", 0};
  }
  auto src = std::make_unique<FileSource>();
  // From here the destructor closes the descriptor; the exits above had to do it themselves.
  src->m_fd = fd;
  src->m_size = static_cast<std::uint64_t>(st.st_size);
  src->m_path = path;
  src->m_identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                     static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
  return src;
}

Status FileSource::ReadAt(std::uint64_t offset, void* out, std::size_t n, const char* what) const {
  // Subtracting after the first test keeps offset + n from wrapping. In a 100-byte file, 20 bytes
  // at 90 fail (20 > 10), while 0 bytes at 100 pass.
  if (offset > m_size || n > m_size - offset) return PastEnd(offset, what);
  if (m_headSize != 0 && offset < m_headSize && n <= m_headSize - offset) {
    if (n) std::memcpy(out, m_head.get() + offset, n);
    return {};
  }
  auto* p = static_cast<unsigned char*>(out);
  std::size_t done = 0;
  // pread may deliver less than asked, so the loop continues at offset + done until all n bytes
  // are in.
  while (done < n) {
    const ssize_t got = KELVOR_FAULT(FileRead)
                            ? (errno = EIO, -1)
                            : ::pread(m_fd, p + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // A file that shrank ends early like a file cut short; only a failed
    // read is a read fault (the readers tolerate the one, not the other).
    if (got == 0)
      return Error{ERROR_HANDLE_EOF, std::string("read ") + what, "file shrank while read",
                   static_cast<std::size_t>(offset + done)};
    if (got < 0)
      return Error{ERROR_READ_FAULT, std::string("read ") + what, std::strerror(errno),
                   static_cast<std::size_t>(offset + done)};
    done += static_cast<std::size_t>(got);
  }
  return {};
}

bool FileSource::HoldHead() {
  // A head still held would answer the read below from the old copy instead of the file.
  DropHead();
  const std::size_t n = m_size < kHeadBytes ? static_cast<std::size_t>(m_size) : kHeadBytes;
  if (n == 0) return false;
  auto head = std::make_unique_for_overwrite<std::uint8_t[]>(n);
  if (!ReadAt(0, head.get(), n, "file head")) return false;
  m_head = std::move(head);
  m_headSize = n;
  return true;
}

void FileSource::DropHead() {
  m_head.reset();
  m_headSize = 0;
}

Expected<std::vector<std::uint8_t>> FileSource::ReadBlock(std::uint64_t offset, std::size_t n,
                                                          const char* what) const {
  // Checked before allocating, so a hostile size never becomes an allocation.
  if (offset > m_size || n > m_size - offset) return PastEnd(offset, what);
  std::vector<std::uint8_t> v(n);
  auto r = ReadAt(offset, v.data(), n, what);
  if (!r) return r.error();
  return v;
}

Status WindowReader::ReadAt(std::uint64_t offset, void* out, std::size_t n, const char* what) {
  if (m_length != 0 && offset >= m_start && offset - m_start <= m_length && n <= m_length - (offset - m_start)) {
    if (n) std::memcpy(out, m_window.get() + (offset - m_start), n);
    return {};
  }
  // Past this test n fits both the window and the rest of the file, so the refill below covers the
  // whole request.
  if (n > kWindowBytes || offset >= m_file.size() || n > m_file.size() - offset) return m_file.ReadAt(offset, out, n, what);
  if (!m_window) m_window = std::make_unique_for_overwrite<std::uint8_t[]>(kWindowBytes);
  const std::uint64_t left = m_file.size() - offset;
  const std::size_t length = left < kWindowBytes ? static_cast<std::size_t>(left) : kWindowBytes;
  // The refill overwrites the buffer, so the old range is voided first; after a failed read no
  // later call can match it.
  m_length = 0;
  auto ok = m_file.ReadAt(offset, m_window.get(), length, what);
  if (!ok) return ok;
  // The window starts at the requested offset: 8 bytes at 1000 of a 10000-byte file load 1000 to
  // 5095, and 8 bytes at 5092 then miss and refill from 5092.
  m_start = offset;
  m_length = length;
  if (n) std::memcpy(out, m_window.get(), n);
  return {};
}

}  // namespace kelvor::avi
