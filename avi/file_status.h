// What the control needs of a file's status: its size as the 32-bit value
// the control reports, and its creation and last-write times.
#pragma once

#include <ctime>

#include <kernel/types.h>

struct CFileStatus {
  // Size in bytes; a file of 2 GiB or more cannot be told in 32 bits and
  // reads kMaxReportedFileSize rather than a wrapped negative number.
  LONG m_size = 0;
  // Birth time where the file system keeps one, else the last-write time;
  // whole seconds since the epoch.
  std::time_t m_ctime = 0;
  std::time_t m_mtime = 0;
};

// The largest size m_size can tell; bigger files are reported as this.
inline constexpr LONG kMaxReportedFileSize = 2147483647;
