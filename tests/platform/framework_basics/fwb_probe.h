// A log shared by the test program and the test modules it loads, so a
// test can see what a module's start-up and shut-down did after the module
// is gone.
#pragma once

#include <string>
#include <vector>

#include <kernel/types.h>
#include <ole/interfaces.h>

__attribute__((visibility("default"))) void FwbRecord(const std::string& event);
// The events recorded since the last call, oldest first.
__attribute__((visibility("default"))) std::vector<std::string> FwbTakeEvents();

// The interface of the test modules' object: where it was constructed.
struct IFwbProbe : IUnknown {
  // The instance handle that was current while the object was constructed.
  virtual HINSTANCE ConstructedIn() = 0;

 protected:
  ~IFwbProbe() = default;
};

inline constexpr IID IID_IFwbProbe = {0x5a1e0001, 0x7c3b, 0x4f21, {0x9a, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
// The class each test module serves, by its FWB_CLASS number.
inline constexpr CLSID kFwbClass[3] = {
    {0x5a1e0100, 0x7c3b, 0x4f21, {0x9a, 0x10, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}},
    {0x5a1e0101, 0x7c3b, 0x4f21, {0x9a, 0x10, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01}},
    {0x5a1e0102, 0x7c3b, 0x4f21, {0x9a, 0x10, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02}},
};
inline constexpr GUID kFwbLibid = {0x5a1e0200, 0x7c3b, 0x4f21, {0x9a, 0x10, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}};
