// What the file-operation tests share: a control in place in a headless
// host window with the runtime registered and the English library chosen, a
// sink that records every event with the arguments these tests look at, a
// folder of small AVI clips written at test time, and the calls by DISPID.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <lang/resource_ids.h>
#include <mediaft.h>
#include <ole/automation.h>
#include <ole/com_ptr.h>
#include <ole/dispatch.h>

#include "control_host.h"
#include "tests/platform/avifile/avi_writer.h"

namespace fileops_test {

using namespace control_test;
using kelvor::ComPtr;
using kelvor::DispatchArgs;
namespace ids = MEDIAFTLib::dispid::_DMediaFileType;
namespace event_ids = MEDIAFTLib::dispid::_DMediaFileTypeEvents;

// Every event in order; PercentSaveComplete's and Error's arguments too.
class RecordingSink final : public EventSink {
 public:
  struct Fired {
    DISPID id;
    std::string text;  // FileName, or an Error's description
    LONG number;       // Percent, or an Error's number
  };
  std::vector<Fired> events;

  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) override;
};

struct Failure {
  SCODE scode = 0;
  std::string description;
};

// Save's arguments: the target as a text (null: a null text), the factor.
DispatchArgs SaveArgs(const char* path, LONG factor = 0);

class FileOpsHost : public PlacedControlHost {
 protected:
  FileOpsHost() : PlacedControlHost({.folderPrefix = "fileops"}) {}
  void SetUp() override;
  void TearDown() override;

  // A clip of `frames` raw 24-bit 4 x 2 frames in the test's folder.
  std::string WriteClip(const std::string& name, int frames = 3);
  static std::string ReadAll(const std::filesystem::path& path);
  // Names in a folder, sorted.
  static std::vector<std::string> Names(const std::filesystem::path& folder);

  SCODE Call(DISPID id, DispatchArgs& args);
  SCODE Call(DISPID id);
  Failure Failed(DISPID id, DispatchArgs& args);
  Failure Failed(DISPID id);

  SCODE GetFileInfo(const std::string& path);
  SCODE Load(const std::string& path);

  std::string Property(DISPID id) { return Text(control_.get(), id); }
  // The English text of a message, as the control reports it.
  static std::string Message(UINT id) { return EnglishText(id); }

  ComPtr<RecordingSink> sink_;
  ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
};

}  // namespace fileops_test
