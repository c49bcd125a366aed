// The AVI file library: the per-process start of the library and the file
// and stream objects a reader hands out. One library per process (a shared
// layer), whoever starts it.
//
// Every user brackets its work with AVIFileInit and AVIFileExit; the library
// counts those starts, so users need not know of each other. Files and
// streams are COM objects: each pointer handed out carries one reference,
// given back with AVIFileRelease / AVIStreamRelease.
#pragma once

#include <kernel/types.h>
#include <ole/interfaces.h>

// An open AVI file. The reader's operations join this interface when the
// reader arrives; until then it is the object's identity and lifetime only.
struct IAVIFile : IUnknown {
 protected:
  ~IAVIFile() = default;  // destroyed through Release only
};

// One stream of an open AVI file (video, audio, ...).
struct IAVIStream : IUnknown {
 protected:
  ~IAVIStream() = default;  // destroyed through Release only
};

using PAVIFILE = IAVIFile*;
using PAVISTREAM = IAVIStream*;

// Adds one start of the library for the calling user (at the count's
// 32-bit limit none is added: last error ERROR_NOT_ENOUGH_MEMORY). Any thread.
void AVIFileInit();
// Ends one start made by AVIFileInit. Without a start to end it changes
// nothing and sets the last error to ERROR_INVALID_FUNCTION (a caller's
// bookkeeping fault that must not take another user's start away). Any
// thread.
void AVIFileExit();

// Releases one reference to the file (null: nothing, 0). Returns the count
// of references left, as Release does. Thread: the file's.
ULONG AVIFileRelease(PAVIFILE pfile);
// Releases one reference to the stream (null: nothing, 0). Returns the count
// of references left. Thread: the stream's.
ULONG AVIStreamRelease(PAVISTREAM pavi);

namespace kelvor {
// The starts currently held in the process (AVIFileInit calls not yet ended
// by AVIFileExit); for diagnostics and tests. Any thread.
[[nodiscard]] LONG AVIFileStartCount();
}  // namespace kelvor
