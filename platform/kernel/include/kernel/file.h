// Copying and moving files, with the guarantees a host's users count on: a
// copy replaces its target in one step or not at all, and a move never
// replaces anything. Paths are UTF-8, relative ones taken against the
// current folder. On failure the thread's last error holds the Windows code
// (the table of errno values behind each code is in the README) and
// kelvor::LastFileErrorDetail() says what failed and why.
// Any thread; two calls on the same paths at once are safe (each either
// does all of its work or none of it) but their order is not defined.
#pragma once

#include <string>

#include <kernel/types.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

// Copies the regular file source to target. The copy is written to an
// unnamed temporary file in target's folder, flushed to disk, given the
// source's permission bits (set-id bits dropped) and modification time, and
// then put in place in one rename: whatever happens before that point,
// including the process being killed, target is as it was and no temporary
// file is left. (An unnamed file cannot be renamed over an existing one, so
// the finished copy is given a hidden name in the same folder just before
// the rename; only a kill in that instant, or one during the copy on a file
// system without unnamed files, where the hidden name is used throughout,
// leaves that file behind.) A target that is a symbolic link to a file
// replaces the file it points to.
// Refused, with nothing written:
// - source and target being the same file (also through another name or a
//   hard link): ERROR_SHARING_VIOLATION;
// - bFailIfExists and target existing: ERROR_FILE_EXISTS;
// - a target that is a folder or not a regular file, or an existing target
//   its owner has made read-only to us: ERROR_ACCESS_DENIED;
// - a source that is not a regular file (a folder, a pipe, a device):
//   ERROR_ACCESS_DENIED.
// Nonzero on success.
BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);

// Renames source to target; never replaces an existing target
// (ERROR_ALREADY_EXISTS then, both left as they were). Within a file system
// it is one rename. Across file systems a file (or symbolic link) is copied
// as CopyFileA copies, put in place only where nothing exists, and the
// source removed last; when the source cannot be removed the copy is
// removed again, so the file is always in exactly one of the two places.
// Folders do not move across file systems (ERROR_NOT_SAME_DEVICE).
// Renaming a file onto its own name succeeds and changes nothing.
// Nonzero on success.
BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);

namespace kelvor {

// What the calling thread's last failed CopyFileA or MoveFileA met: the
// step, the path and the system's reason ("writing /x/.y: No space left on
// device"); empty after a success.
std::string LastFileErrorDetail();

}  // namespace kelvor

#pragma GCC visibility pop
