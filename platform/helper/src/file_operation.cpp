#include <helper/file_operation.h>

#include <kernel/errors.h>

#include "trash.h"

CSHFileOperation::CSHFileOperation() : m_shfo{} {
  m_shfo.wFunc = FO_DELETE;
  m_shfo.fFlags = FOF_ALLOWUNDO;
}

CSHFileOperation::~CSHFileOperation() = default;

BOOL CSHFileOperation::ShellDeleteFile(std::string path) {
  // The list form callers of the structure expect: path, NUL, NUL (the
  // second NUL is c_str's own).
  m_from = path;
  m_from.push_back('\0');
  m_shfo.wFunc = FO_DELETE;
  m_shfo.pFrom = m_from.c_str();
  m_shfo.fAnyOperationsAborted = FALSE;
  const DWORD error = kelvor::helper::MoveToTrash(path);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
