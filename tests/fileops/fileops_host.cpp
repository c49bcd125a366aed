/*
 * Drives one control through its dispatch interface and records the events it fires back. SetUp
 * connects a sink to the control that the base fixture has put in place, so a test makes a call by
 * DISPID and then looks at both its result and the sink's list. Calls expected to succeed go
 * through Call, which returns the SCODE, and those expected to fail go through Failed, which
 * returns the exception's code and text.
 */
#include "fileops_host.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace fileops_test {

HRESULT RecordingSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                              EXCEPINFO*, UINT*) {
  // An event that matches neither branch is still recorded, with an empty text and 0.
  Fired fired{id, "", 0};
  // Arguments arrive reversed.
  if (id == event_ids::PercentSaveComplete && params && params->cArgs == 2) {
    fired.text = kelvor::BstrToUtf8(params->rgvarg[1].bstrVal);
    fired.number = params->rgvarg[0].lVal;
  } else if (id == DISPID_ERROREVENT && params && params->cArgs == 7) {
    // Counted from the end, index 6 of seven is the first argument and index 5 the second, a BSTR
    // passed by reference.
    fired.text = kelvor::BstrToUtf8(*params->rgvarg[5].pbstrVal);
    fired.number = params->rgvarg[6].iVal;
  }
  events.push_back(fired);
  CancelErrorDisplay(id, params);
  return S_OK;
}

void FileOpsHost::SetUp() {
  PlacedControlHost::SetUp();
  // A fatal failure in the base SetUp only returns from that function, so it has to be tested
  // before control_ is used.
  if (HasFatalFailure()) return;
  sink_ = ComPtr<RecordingSink>::Attach(new RecordingSink());
  point_ = Connect(control_.get(), sink_.get(), &cookie_);
  ASSERT_TRUE(point_);
}

void FileOpsHost::TearDown() {
  // TearDown also runs after a SetUp that stopped early, when there may be no connection to end.
  if (point_) (void)point_->Unadvise(cookie_);
  point_.reset();
  sink_.reset();
  PlacedControlHost::TearDown();
}

std::string FileOpsHost::WriteClip(const std::string& name, int frames) {
  avitest::Stream video;
  video.format = avitest::BitmapFormat(4, 2, 24, 0);
  std::vector<avitest::Chunk> chunks;
  for (int i = 0; i < frames; ++i) {
    // A row of 4 pixels takes 12 bytes, so two rows make 24. Each frame has its own fill: 0x20,
    // 0x21, 0x22 for three.
    chunks.push_back({0, "db", avitest::Bytes(24, static_cast<std::uint8_t>(0x20 + i)), true});
  }
  const avitest::Bytes data = avitest::BuildAvi({video}, chunks);
  const std::string path = (folder_ / name).string();
  EXPECT_TRUE(avitest::WriteFile(path, data)) << path;
  return path;
}

std::string FileOpsHost::ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> FileOpsHost::Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

SCODE FileOpsHost::Call(DISPID id, DispatchArgs& args) { return Method(control_.get(), id, args); }
SCODE FileOpsHost::Call(DISPID id) { return Method(control_.get(), id); }

Failure FileOpsHost::Failed(DISPID id, DispatchArgs& args) {
  EXCEPINFO excep = FailingCall(control_.get(), id, args, DISPATCH_METHOD);
  // The description is copied out before ClearExcepInfo is given the structure.
  Failure f{excep.scode, kelvor::BstrToUtf8(excep.bstrDescription)};
  EXPECT_EQ(excep.dwHelpContext, 0xFFFFFFFFu);
  kelvor::ClearExcepInfo(&excep);
  return f;
}

Failure FileOpsHost::Failed(DISPID id) {
  DispatchArgs none;
  return Failed(id, none);
}

SCODE FileOpsHost::GetFileInfo(const std::string& path) {
  DispatchArgs args;
  args.Add<VT_BSTR>(path);
  return Call(ids::GetFileInfo, args);
}

SCODE FileOpsHost::Load(const std::string& path) {
  DispatchArgs args;
  args.Add<VT_BSTR>(path).Add<VT_I4>(LONG{0}).Add<VT_I4>(LONG{0}).Add<VT_I4>(LONG{1});
  return Call(ids::Load, args);
}

DispatchArgs SaveArgs(const char* path, LONG factor) {
  DispatchArgs args;
  args.Add<VT_BSTR>(path).Add<VT_I4>(factor);
  return args;
}

}  // namespace fileops_test
