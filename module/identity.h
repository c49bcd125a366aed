// The module's names beside the identities of the type library (<mediaft.h>,
// generated from resources/mediaft.idl).
#pragma once

// The ProgID of the class MediaFileType.
inline constexpr char kMediaFileTypeProgId[] = "Kelvor.MediaFileTypeCtrl.1";
