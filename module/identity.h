// The module's names beside the identities of the type library (<mediaft.h>,
// generated from resources/mediaft.idl).
#pragma once

#include <kernel/types.h>

// The ProgID of the class MediaFileType.
inline constexpr char kMediaFileTypeProgId[] = "Kelvor.MediaFileTypeCtrl.1";

// OLEMISC bits of the class, registered and reported by the running
// control: recompose on resize (0x1), can't link inside (0x10), inside-out
// (0x80), activate when visible (0x100), set client site first (0x20000),
// ignore activate-when-visible (0x80000).
inline constexpr DWORD kMediaFileTypeMiscStatus = 0x000A0191;
