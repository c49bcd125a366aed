// Shell file operations. Deleting moves the file to the user's trash as the
// freedesktop.org Trash specification 1.0 lays it out, so a file manager can
// list and restore it; nothing is ever deleted for good.
#pragma once

#include <string>

#include <kernel/types.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

// Operations (wFunc).
inline constexpr UINT FO_MOVE = 0x0001;
inline constexpr UINT FO_COPY = 0x0002;
inline constexpr UINT FO_DELETE = 0x0003;
inline constexpr UINT FO_RENAME = 0x0004;

// Operation flags (fFlags).
using FILEOP_FLAGS = WORD;
inline constexpr FILEOP_FLAGS FOF_MULTIDESTFILES = 0x0001;
inline constexpr FILEOP_FLAGS FOF_CONFIRMMOUSE = 0x0002;
inline constexpr FILEOP_FLAGS FOF_SILENT = 0x0004;
inline constexpr FILEOP_FLAGS FOF_RENAMEONCOLLISION = 0x0008;
inline constexpr FILEOP_FLAGS FOF_NOCONFIRMATION = 0x0010;
inline constexpr FILEOP_FLAGS FOF_WANTMAPPINGHANDLE = 0x0020;
inline constexpr FILEOP_FLAGS FOF_ALLOWUNDO = 0x0040;
inline constexpr FILEOP_FLAGS FOF_FILESONLY = 0x0080;
inline constexpr FILEOP_FLAGS FOF_SIMPLEPROGRESS = 0x0100;
inline constexpr FILEOP_FLAGS FOF_NOCONFIRMMKDIR = 0x0200;
inline constexpr FILEOP_FLAGS FOF_NOERRORUI = 0x0400;

// pFrom and pTo are lists of paths, each terminated by NUL, the list by a
// second NUL.
struct SHFILEOPSTRUCTA {
  HWND hwnd;
  UINT wFunc;
  LPCSTR pFrom;
  LPCSTR pTo;
  FILEOP_FLAGS fFlags;
  BOOL fAnyOperationsAborted;
  LPVOID hNameMappings;
  LPCSTR lpszProgressTitle;
};
using SHFILEOPSTRUCT = SHFILEOPSTRUCTA;

class CSHFileOperation {
 public:
  // m_shfo starts as an undoable delete: wFunc FO_DELETE,
  // fFlags FOF_ALLOWUNDO, everything else 0.
  CSHFileOperation();
  virtual ~CSHFileOperation();

  CSHFileOperation(const CSHFileOperation&) = delete;
  CSHFileOperation& operator=(const CSHFileOperation&) = delete;

  // Moves the regular file or symbolic link at path (a symlink itself, not
  // its target) to the trash: the home trash when the file is on its device,
  // else the trash at the top of the file's mount. Nonzero when the file is
  // in the trash; 0 with the thread's last error set when it is not, and
  // then the file is where it was. Directories are refused
  // (ERROR_ACCESS_DENIED). A relative path is taken against the current
  // folder. m_shfo records the call (wFunc FO_DELETE, pFrom this object's
  // copy of path, fAnyOperationsAborted FALSE: there is no user to abort);
  // hwnd and the flags are kept but change nothing, as there is no dialog
  // to show and the trash is used even without FOF_ALLOWUNDO.
  // Any thread; one object is not to be used by two threads at once.
  virtual BOOL ShellDeleteFile(std::string path);

  // The operation's description; the caller sets the owner window and adds
  // flags here before a call.
  SHFILEOPSTRUCT m_shfo;

 private:
  std::string m_from;  // pFrom's storage: path, NUL, NUL
};

#pragma GCC visibility pop
