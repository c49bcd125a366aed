// Names of the showcase control that the module and its host share beside the
// identities the type library's header gives.
#pragma once

inline constexpr const char* kTestCtlProgId = "Kelvor.TestCtrl.1";
// The source the control names in its errors: the module's file name
// without its extension.
inline constexpr const char* kTestCtlModuleName = "KelvorTestCtl";
