// Kelvor.ocx as a host uses it: loaded with LoadLibraryA, the class object
// from DllGetClassObject, controls from IClassFactory, members by name and
// DISPID through IDispatch, events through the connection point.
//
// No control window is made here, so no language library is selected: the
// control's texts come from the module itself, which carries only its type
// name and property page name. Messages are therefore empty.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <avifile/avifile.h>
#include <framework/control.h>
#include <helper/registry_io.h>
#include <kernel/errors.h>
#include <kernel/module.h>
#include <kernel/resource.h>
#include <kernel/text.h>
#include <kernel/version.h>
#include <mediaft.h>
#include <ole/automation.h>
#include <ole/com_ptr.h>
#include <ole/dispatch.h>
#include <ole/typelib.h>
#include <registry/registry.h>

#include "control_host.h"

namespace {

using namespace control_test;
using kelvor::ComPtr;
using kelvor::DispatchArgs;
using namespace MEDIAFTLib;
namespace ids = MEDIAFTLib::dispid::_DMediaFileType;

// The type library tests load from this path and the command tests take the module's folder from
// it, so it must name the same binary that the fixture's controls come from.
std::string ModulePath() { return BuiltModulePath(); }

// --- initial state -------------------------------------------------------------------------

TEST_F(ControlHost, ANewControlDescribesNoFileAndNoPicture) {
  ComPtr<IDispatch> control = Create();
  ASSERT_TRUE(control);
  EXPECT_EQ(Text(control.get(), ids::FileName), "");
  EXPECT_EQ(Text(control.get(), ids::Pathname), "");
  // These answers are fixed values that need no file: type, class and compression limit read the
  // same although name and path are empty. The picture's depth, width and height answer 0 instead
  // of failing, unlike the values in the next test.
  EXPECT_EQ(Text(control.get(), ids::FormatType), ".avi");
  EXPECT_EQ(Long(control.get(), ids::MediaClass), MEDIA_CLASS_VIDEO);
  EXPECT_EQ(Long(control.get(), ids::MaxCompression), 1);
  EXPECT_EQ(Long(control.get(), ids::MFTReadyState), MFT_READYSTATE_COMPLETE);
  EXPECT_EQ((Get<VT_BOOL, VARIANT_BOOL>(control.get(), ids::CanPlay)), 0);
  EXPECT_EQ(Long(control.get(), ids::BitsPerPixel), 0);
  EXPECT_EQ(Long(control.get(), ids::PixelWidth), 0);
  EXPECT_EQ(Long(control.get(), ids::PixelHeight), 0);
  // Text 237 and icon 207 live in the language library, not selected yet.
  EXPECT_EQ(Text(control.get(), ids::LastErrorMessage), "");
  EXPECT_EQ((Get<VT_DISPATCH, IDispatch*>(control.get(), ids::Icon)), nullptr);

  // 7 is neither of the two answers, so reading 0 afterwards proves that the call wrote to the
  // location.
  VARIANT_BOOL mode = 7;
  DispatchArgs asyncArgs;
  asyncArgs.Add<VT_BYREF | VT_BOOL>(&mode);
  EXPECT_EQ(Method(control.get(), ids::GetAsynchronousMode, asyncArgs), S_OK);
  EXPECT_EQ(mode, 0);
  DispatchArgs transparentArgs;
  // mode is 0 by now, so the 1 expected below can only come from this second call. It is 1 and not
  // VARIANT_TRUE, which is -1.
  transparentArgs.Add<VT_BYREF | VT_BOOL>(&mode);
  EXPECT_EQ(Method(control.get(), ids::GetTransparentMode, transparentArgs), S_OK);
  EXPECT_EQ(mode, 1);
  OLE_COLOR color = 0;
  DispatchArgs colorArgs;
  colorArgs.Add<VT_BYREF | VT_UI4>(&color);
  EXPECT_EQ(Method(control.get(), ids::GetBackColor, colorArgs), S_OK);
  EXPECT_EQ(color, 0x80000005u);  // the system window colour, as stored
}

TEST_F(ControlHost, FileAndPictureValuesNeedAFileOrAPicture) {
  ComPtr<IDispatch> control = Create();
  struct Case {
    DISPID id;
    VARTYPE vt;
  };
  // File dates, file size and frame count have no neutral value to give without a file, so the
  // call itself fails. A getter that returned 0 here would look to a host like an empty file.
  for (const Case& c : {Case{ids::CreationDate, VT_DATE}, Case{ids::ModificationDate, VT_DATE},
                        Case{ids::FileSize, VT_I4}, Case{ids::FrameCount, VT_I4}}) {
    SCOPED_TRACE(c.id);
    // Both markers are set anew for each case, but only the one matching c.vt is passed. The other
    // keeps its value trivially, which lets both checks below run without a branch.
    DATE date = 12.5;
    LONG number = 77;
    DispatchArgs args;
    if (c.vt == VT_DATE)
      args.Add<VT_BYREF | VT_DATE>(&date);
    else
      args.Add<VT_BYREF | VT_I4>(&number);
    EXCEPINFO excep = FailingCall(control.get(), c.id, args);
    EXPECT_EQ(excep.scode, Scode(MFT_NO_IMAGE_LOADED));
    EXPECT_EQ(excep.dwHelpContext, 0xFFFFFFFFu);
    // The caller of Invoke owns the strings in an EXCEPINFO, so it is cleared once its last field
    // has been read and before it goes out of scope.
    kelvor::ClearExcepInfo(&excep);
    EXPECT_EQ(date, 12.5);  // nothing written
    EXPECT_EQ(number, 77);
  }
  // FileCompression writes 0 before it fails.
  LONG factor = 77;
  DispatchArgs args;
  args.Add<VT_BYREF | VT_I4>(&factor);
  EXCEPINFO excep = FailingCall(control.get(), ids::FileCompression, args);
  EXPECT_EQ(excep.scode, Scode(MFT_NO_IMAGE_LOADED));
  kelvor::ClearExcepInfo(&excep);
  EXPECT_EQ(factor, 0);
}

TEST_F(ControlHost, EveryTextReadIsANewStringForTheCaller) {
  ComPtr<IDispatch> control = Create();
  BSTR first = Get<VT_BSTR, BSTR>(control.get(), ids::FormatType);
  BSTR second = Get<VT_BSTR, BSTR>(control.get(), ids::FormatType);
  ASSERT_NE(first, nullptr);
  // Addresses are compared, not texts: two strings alive at the same time at different addresses
  // are two allocations.
  EXPECT_NE(first, second);
  // The first string is freed before the second is read. If the getter handed out one shared
  // buffer, this order would leave the second reading freed memory.
  SysFreeString(first);
  EXPECT_EQ(kelvor::BstrToUtf8(second), ".avi");
  SysFreeString(second);
}

// --- names and numbers ---------------------------------------------------------------------

TEST_F(ControlHost, NamesGiveTheTypeLibrarysNumbers) {
  ComPtr<IDispatch> control = Create();
  DISPID id = 0;
  ASSERT_EQ(kelvor::GetDispatchId(control.get(), "GetDib", &id), S_OK);
  EXPECT_EQ(id, 14);
  // All lower case on purpose: the lookup has to ignore case, so this finds FrameCount.
  ASSERT_EQ(kelvor::GetDispatchId(control.get(), "framecount", &id), S_OK);
  EXPECT_EQ(id, 42);
  ASSERT_EQ(kelvor::GetDispatchId(control.get(), "AboutBox", &id), S_OK);
  // The standard number of AboutBox, DISPID_ABOUTBOX, which is negative as the reserved numbers
  // are.
  EXPECT_EQ(id, -552);
  EXPECT_EQ(kelvor::GetDispatchId(control.get(), "MouseMove", &id), DISP_E_UNKNOWNNAME);

  // Every member of the library the module carries answers by its name with
  // its number, and its parameters by theirs, in order.
  const std::u16string path = kelvor::Utf8ToUtf16(ModulePath());
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLib(path.c_str(), lib.put()), S_OK);
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(DIID__DMediaFileType, info.put()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  // The count is copied out because the TYPEATTR may not be touched after ReleaseTypeAttr. The
  // function descriptions in the loop are handled in the same order.
  const WORD functions = attr->cFuncs;
  info->ReleaseTypeAttr(attr);
  // The loop below checks only what the library lists, so it would pass on a library that had lost
  // members. The fixed count closes that gap and has to change with the interface.
  EXPECT_EQ(functions, 46);
  for (UINT i = 0; i < functions; ++i) {
    FUNCDESC* desc = nullptr;
    ASSERT_EQ(info->GetFuncDesc(i, &desc), S_OK);
    const MEMBERID memid = desc->memid;
    // GetNames puts the member's own name first and the parameters after it, hence one more than
    // cParams: a method with four parameters asks for five names. The equality check on got then
    // also fails on a parameter without a name.
    const UINT count = static_cast<UINT>(desc->cParams) + 1;
    info->ReleaseFuncDesc(desc);
    std::vector<BSTR> names(count);
    UINT got = 0;
    ASSERT_EQ(info->GetNames(memid, names.data(), count, &got), S_OK);
    ASSERT_EQ(got, count);
    std::vector<std::u16string> text;
    // GetIDsOfNames takes pointers to writable text, so the names are copied. The pointers are
    // collected in a second loop because growing the vector moves its strings, and pointers taken
    // earlier could dangle.
    for (BSTR name : names) text.emplace_back(name, SysStringLen(name));
    std::vector<LPOLESTR> asked;
    for (std::u16string& t : text) asked.push_back(t.data());
    // A marker that no member or parameter has as its number, so an entry the call leaves
    // unwritten fails the comparison.
    std::vector<DISPID> answer(count, 12345);
    EXPECT_EQ(control->GetIDsOfNames(GUID_NULL, asked.data(), count, 0x0409, answer.data()), S_OK)
        << kelvor::BstrToUtf8(names[0]);
    EXPECT_EQ(answer[0], memid) << kelvor::BstrToUtf8(names[0]);
    // Parameters are numbered by position from 0, while index 0 of the answer is the member
    // itself. The first parameter, at index 1, must therefore give 0.
    for (UINT p = 1; p < count; ++p) EXPECT_EQ(answer[p], static_cast<DISPID>(p - 1));
    // GetNames hands its strings over to the caller. They are freed last because the failure
    // messages above still read names[0].
    for (BSTR name : names) SysFreeString(name);
  }

  // The events as the library numbers them, on the connection point of the
  // library's event interface.
  ComPtr<ITypeInfo> events;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(DIID__DMediaFileTypeEvents, events.put()), S_OK);
  for (auto [name, number] : {std::pair{u"LoadCanceled", 3}, std::pair{u"EditCanceled", 7}}) {
    std::u16string n = name;
    LPOLESTR one[] = {n.data()};
    MEMBERID memid = 0;
    ASSERT_EQ(events->GetIDsOfNames(one, 1, &memid), S_OK);
    EXPECT_EQ(memid, number);
  }
  auto sink = ComPtr<Sink>::Attach(new Sink());
  DWORD cookie = 0;
  // The sink stays connected until Unadvise is called with this cookie. Asking the point for its
  // interface shows that the events are offered under the same identifier the type library gives
  // them.
  ComPtr<IConnectionPoint> point = Connect(control.get(), sink.get(), &cookie);
  ASSERT_TRUE(point);
  IID iid{};
  ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, DIID__DMediaFileTypeEvents);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

TEST_F(ControlHost, TypeInformationIsTheRegisteredLibrarysDispatchInterface) {
  ComPtr<IDispatch> control = Create();
  UINT count = 0;
  ASSERT_EQ(control->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  const std::u16string path = kelvor::Utf8ToUtf16(ModulePath());
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLib(path.c_str(), lib.put()), S_OK);
  // Registered first, because the control is expected to describe itself from the registered
  // library. The lookup of names above makes no such call in its own body.
  ASSERT_EQ(RegisterTypeLib(lib.get(), path.c_str(), nullptr), S_OK);
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(control->GetTypeInfo(0, 0x0409, info.put()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, DIID__DMediaFileType);
  info->ReleaseTypeAttr(attr);

  ComPtr<IPersistMemory> persist;
  ASSERT_EQ(control->QueryInterface(IID_IPersistMemory, persist.put_void()), S_OK);
  // The two identifiers differ in kind: the type information carries that of the dispatch
  // interface, while GetClassID must return that of the control's class, the one a host stores to
  // create it again.
  CLSID clsid{};
  ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_MediaFileType);
}

// --- the getters' checks -------------------------------------------------------------------

struct NullCase {
  // Only a label for the failure trace. The call goes by id, so a wrong name here would mislead
  // the reader without failing a test.
  const char* name;
  DISPID id;
  VARTYPE vt;  // of the location
  // Decides how the member is invoked, and also which entries the test of refused puts takes: it
  // skips those that are not property gets.
  WORD flags;
};

constexpr WORD kGet = DISPATCH_PROPERTYGET;
constexpr WORD kCall = DISPATCH_METHOD;

// Shared by the two tests below. The types are given without VT_BYREF, which the null test adds
// itself. An entry whose member takes inputs before its result location needs them added there, as
// IsValidBitsPerPixel has.
const NullCase kNullCases[] = {
    {"FileName", ids::FileName, VT_BSTR, kGet},
    {"Pathname", ids::Pathname, VT_BSTR, kGet},
    {"CreationDate", ids::CreationDate, VT_DATE, kGet},
    {"ModificationDate", ids::ModificationDate, VT_DATE, kGet},
    {"Icon", ids::Icon, VT_DISPATCH, kGet},
    {"FileSize", ids::FileSize, VT_I4, kGet},
    {"BitsPerPixel", ids::BitsPerPixel, VT_I4, kGet},
    {"PixelWidth", ids::PixelWidth, VT_I4, kGet},
    {"PixelHeight", ids::PixelHeight, VT_I4, kGet},
    {"LastErrorMessage", ids::LastErrorMessage, VT_BSTR, kGet},
    {"CanPlay", ids::CanPlay, VT_BOOL, kGet},
    {"FormatType", ids::FormatType, VT_BSTR, kGet},
    {"MediaClass", ids::MediaClass, VT_I4, kGet},
    {"MaxCompression", ids::MaxCompression, VT_I4, kGet},
    {"MFTReadyState", ids::MFTReadyState, VT_I4, kGet},
    {"FrameCount", ids::FrameCount, VT_I4, kGet},
    {"FileCompression", ids::FileCompression, VT_I4, kGet},
    {"EditorPathname", ids::EditorPathname, VT_BSTR, kGet},
    {"PlayerPathname", ids::PlayerPathname, VT_BSTR, kGet},
    {"GetBackColor", ids::GetBackColor, VT_UI4, kCall},
    {"GetAsynchronousMode", ids::GetAsynchronousMode, VT_BOOL, kCall},
    {"GetTransparentMode", ids::GetTransparentMode, VT_BOOL, kCall},
    {"IsValidBitsPerPixel", ids::IsValidBitsPerPixel, VT_BOOL, kCall},
};

TEST_F(ControlHost, ANullResultLocationFailsTheCallWithTheNullParameterError) {
  ComPtr<IDispatch> control = Create();
  auto sink = ComPtr<Sink>::Attach(new Sink());
  DWORD cookie = 0;
  // Connected before the loop, so that an event fired by any of the calls would be recorded and
  // fail the check after it.
  ComPtr<IConnectionPoint> point = Connect(control.get(), sink.get(), &cookie);
  for (const NullCase& c : kNullCases) {
    SCOPED_TRACE(c.name);
    DispatchArgs args;
    // The depth is the first parameter and the result location the second. 8 is a valid depth,
    // which leaves the null location as the only thing to object to.
    if (c.id == ids::IsValidBitsPerPixel) args.Add<VT_I2>(SHORT{8});
    // A by-reference argument whose pointer is null.
    VARIANT location;
    // Built by hand because the type is known only at run time, while Add takes it as a template
    // argument. For a text the type becomes VT_BYREF | VT_BSTR, 0x4008.
    VariantInit(&location);
    location.vt = static_cast<VARTYPE>(VT_BYREF | c.vt);
    location.byref = nullptr;
    args.AddVariant(location);
    EXCEPINFO excep = FailingCall(control.get(), c.id, args, c.flags);
    EXPECT_EQ(excep.scode, Scode(MFT_NULL_PARAMETER_ERROR));
    // The number is spelled out so that a change to the constant or to Scode cannot pass
    // unnoticed. It is the error bit, facility 2 and code 0x3F5, which is 1013.
    EXPECT_EQ(static_cast<ULONG>(excep.scode), 0x800203F5u);
    // Message 204 and the fallback 224 are both the language library's:
    // without it the description is empty.
    EXPECT_EQ(kelvor::BstrToUtf8(excep.bstrDescription), "");
    EXPECT_EQ(excep.dwHelpContext, 0xFFFFFFFFu);
    EXPECT_EQ(kelvor::BstrToUtf8(excep.bstrSource), "Kelvor");
    kelvor::ClearExcepInfo(&excep);
  }
  // Raised within the calls, never fired as the Error event.
  EXPECT_TRUE(sink->fired.empty());
  EXPECT_TRUE(g_displayed.empty());
  EXPECT_EQ(Text(control.get(), ids::LastErrorMessage), "");
  EXPECT_EQ(Long(control.get(), ids::MediaClass), MEDIA_CLASS_VIDEO);  // still answering
  ASSERT_EQ(point->Unadvise(cookie), S_OK);
}

TEST_F(ControlHost, PutsOnPropertiesAreRefusedBeforeAnyCodeRuns) {
  ComPtr<IDispatch> control = Create();
  for (const NullCase& c : kNullCases) {
    if (c.flags != kGet) continue;
    SCOPED_TRACE(c.name);
    DispatchArgs put;
    // The same text is put on dates, numbers and the icon as well. Since each put gives the same
    // refusal, the answer does not depend on the value or on whether it could be converted.
    put.Add<VT_BSTR>("renamed.avi");
    EXCEPINFO excep = FailingCall(control.get(), c.id, put, DISPATCH_PROPERTYPUT);
    EXPECT_EQ(excep.scode, CTL_E_SETNOTSUPPORTED);
    kelvor::ClearExcepInfo(&excep);
  }
  // Reads back three of the text properties to show that the refused puts left the initial values
  // in place.
  EXPECT_EQ(Text(control.get(), ids::FileName), "");
  EXPECT_EQ(Text(control.get(), ids::Pathname), "");
  EXPECT_EQ(Text(control.get(), ids::FormatType), ".avi");
}

// --- modes and simple methods --------------------------------------------------------------

TEST_F(ControlHost, BitDepthsThatAreValid) {
  ComPtr<IDispatch> control = Create();
  // The valid depths are every one from 1 to 8, then only 16, 24 and 32. The invalid list takes
  // neighbours of these, such as 9, 15, 17, 31 and 33, and both ends of the SHORT range.
  const SHORT valid[] = {1, 2, 3, 4, 5, 6, 7, 8, 16, 24, 32};
  const SHORT invalid[] = {0, -1, 9, 12, 15, 17, 31, 33, 48, 64, -32768, 32767};
  auto ask = [&](SHORT depth) {
    // 99 is neither answer. If the call fails or writes nothing, the 99 returned fails the
    // caller's comparison too, with the depth in the message.
    VARIANT_BOOL answer = 99;
    DispatchArgs args;
    args.Add<VT_I2>(depth).Add<VT_BYREF | VT_BOOL>(&answer);
    EXPECT_EQ(Method(control.get(), ids::IsValidBitsPerPixel, args), S_OK);
    return answer;
  };
  for (SHORT depth : valid) EXPECT_EQ(ask(depth), 1) << depth;  // 1, not VARIANT_TRUE
  for (SHORT depth : invalid) EXPECT_EQ(ask(depth), 0) << depth;
}

TEST_F(ControlHost, TransparentModeKeepsWhatTheHostGave) {
  ComPtr<IDispatch> control = Create();
  // 5 is the telling value: a control that reduced the mode to true or false would give back 1 or
  // -1 for it. Each pass reads into a location holding 99, so an unwritten result shows.
  for (VARIANT_BOOL mode : {VARIANT_BOOL{0}, VARIANT_TRUE, VARIANT_BOOL{5}}) {
    DispatchArgs set;
    set.Add<VT_BOOL>(mode);
    EXPECT_EQ(Method(control.get(), ids::SetTransparentMode, set), S_OK);
    VARIANT_BOOL got = 99;
    DispatchArgs get;
    get.Add<VT_BYREF | VT_BOOL>(&got);
    EXPECT_EQ(Method(control.get(), ids::GetTransparentMode, get), S_OK);
    EXPECT_EQ(got, mode);
  }
}

TEST_F(ControlHost, BackColorIsStoredAsGivenAndMarksTheStateModified) {
  ComPtr<IDispatch> control = Create();
  ComPtr<IPersistMemory> persist;
  ASSERT_EQ(control->QueryInterface(IID_IPersistMemory, persist.put_void()), S_OK);
  // IsDirty answers S_FALSE for an unchanged state and S_OK for a changed one. It has to be asked
  // before the first SetBackColor for the S_OK below to mean anything.
  EXPECT_EQ(persist->IsDirty(), S_FALSE);

  // One plain RGB value and one system colour, marked by its high bit. The second must come back
  // as 0x80000008 and not as the RGB value it stands for on this machine. It is also the colour
  // left for the save below.
  for (OLE_COLOR color : {OLE_COLOR{0x00336699}, OLE_COLOR{0x80000008}}) {
    DispatchArgs set;
    set.Add<VT_ERROR>(static_cast<SCODE>(color));  // typed SCODE in the library
    EXPECT_EQ(Method(control.get(), ids::SetBackColor, set), S_OK);
    OLE_COLOR got = 0;
    DispatchArgs get;
    get.Add<VT_BYREF | VT_UI4>(&got);
    EXPECT_EQ(Method(control.get(), ids::GetBackColor, get), S_OK);
    EXPECT_EQ(got, color);
  }
  EXPECT_EQ(persist->IsDirty(), S_OK);

  // The colour travels with the persistent state (version 1.0).
  ULONG size = 0;
  // GetSizeMax gives an upper limit, so the block may be longer than what Save writes. It starts
  // zeroed, and Load is told the same size.
  ASSERT_EQ(persist->GetSizeMax(&size), S_OK);
  std::vector<BYTE> block(size);
  // TRUE asks Save to clear the modified mark, which is why the state is unmodified right
  // afterwards. With FALSE it would still count as modified.
  ASSERT_EQ(persist->Save(block.data(), TRUE, size), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  // A new control starts with 0x80000005, so finding 0x80000008 in this one proves that the colour
  // came through the block.
  ComPtr<IDispatch> other = Create();
  ComPtr<IPersistMemory> otherPersist;
  ASSERT_EQ(other->QueryInterface(IID_IPersistMemory, otherPersist.put_void()), S_OK);
  ASSERT_EQ(otherPersist->Load(block.data(), size), S_OK);
  OLE_COLOR loaded = 0;
  DispatchArgs get;
  get.Add<VT_BYREF | VT_UI4>(&loaded);
  EXPECT_EQ(Method(other.get(), ids::GetBackColor, get), S_OK);
  EXPECT_EQ(loaded, 0x80000008u);
}

TEST_F(ControlHost, AsynchronousModeIsRefusedByResultAlone) {
  ComPtr<IDispatch> control = Create();
  auto sink = ComPtr<Sink>::Attach(new Sink());
  DWORD cookie = 0;
  ComPtr<IConnectionPoint> point = Connect(control.get(), sink.get(), &cookie);
  DispatchArgs set;
  set.Add<VT_BOOL>(VARIANT_TRUE);
  // The plain code, not its SCODE; the call itself succeeds.
  EXPECT_EQ(Method(control.get(), ids::SetAsynchronousMode, set), MFT_NOT_SUPPORTED);
  EXPECT_TRUE(sink->fired.empty());
  // The refusal has to leave the mode alone: after asking for VARIANT_TRUE it still reads 0, and
  // the 99 shows that the read did write.
  VARIANT_BOOL mode = 99;
  DispatchArgs get;
  get.Add<VT_BYREF | VT_BOOL>(&mode);
  EXPECT_EQ(Method(control.get(), ids::GetAsynchronousMode, get), S_OK);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(Text(control.get(), ids::LastErrorMessage), "");  // text 217 is the library's
  ASSERT_EQ(point->Unadvise(cookie), S_OK);
}

TEST_F(ControlHost, EditAndSaveDibAreNotSupported) {
  ComPtr<IDispatch> control = Create();
  auto sink = ComPtr<Sink>::Attach(new Sink());
  DWORD cookie = 0;
  ComPtr<IConnectionPoint> point = Connect(control.get(), sink.get(), &cookie);
  // Lies in the test's own folder and is not created by this test, so its absence afterwards shows
  // that SaveDib failed without producing a file.
  const std::filesystem::path target = registryDir_ / "never.bmp";

  DispatchArgs none;
  EXCEPINFO excep = FailingCall(control.get(), ids::Edit, none, DISPATCH_METHOD);
  // Code 0x3F4, which is 1012. Here the call fails with an exception, whereas SetAsynchronousMode
  // above succeeds and only returns its code as the result.
  EXPECT_EQ(static_cast<ULONG>(excep.scode), 0x800203F4u);
  kelvor::ClearExcepInfo(&excep);

  DispatchArgs save;
  // The arguments go in parameter order with plausible values, so that the failure comes from the
  // method and not from a wrong count or type.
  save.Add<VT_I4>(LONG{0}).Add<VT_BSTR>(target.string()).Add<VT_I4>(LONG{0}).Add<VT_I2>(SHORT{24});
  // excep is reused, which is possible only because it was cleared above. Assigning over uncleared
  // strings would leak them.
  excep = FailingCall(control.get(), ids::SaveDib, save, DISPATCH_METHOD);
  EXPECT_EQ(static_cast<ULONG>(excep.scode), 0x800203F4u);
  kelvor::ClearExcepInfo(&excep);
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(sink->fired.empty());
  ASSERT_EQ(point->Unadvise(cookie), S_OK);
}

TEST_F(ControlHost, AboutBoxHasNoResult) {
  ComPtr<IDispatch> control = Create();
  DispatchArgs none;
  VARIANT result;
  VariantInit(&result);
  // Invoked directly with a VARIANT of its own, because Method returns only an SCODE and could not
  // show that the result stays empty.
  EXPECT_EQ(kelvor::InvokeDispatch(control.get(), DISPID_ABOUTBOX, DISPATCH_METHOD, none, &result),
            S_OK);
  EXPECT_EQ(result.vt, VT_EMPTY);
}

// --- the editor and player command ---------------------------------------------------------

struct CommandCase {
  // Also the suffix of the generated test's name, so it must be unique and consist of letters,
  // digits and underscores, as googletest requires.
  const char* name;
  const char* programPath;  // nullptr: value absent
  const char* regSection;
  // Must be given whenever recordVideo is: the test builds a std::string from it, which is
  // undefined for a null pointer.
  const char* recordVideoKey;  // where RecordVideo is written (relative to HKLM)
  const char* recordVideo;
  const char* expectDirectory;  // nullptr: the module's folder
  // Everything that follows the joining backslash, including a leading backslash of its own if the
  // program text has one.
  const char* expectProgram;
};

class ControlCommands : public ControlHost, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ControlCommands, AreBuiltFromTheRegistryAsTheyAreJoined) {
  const CommandCase& c = GetParam();
  // The values are written before the control is created, so the test holds whether the control
  // reads them at creation or at each property read.
  CRegistryIO machine(HKEY_LOCAL_MACHINE);
  const std::string installed = "SOFTWARE\\Orvane\\LumisketInstalled\\Lumisket2\\";
  if (c.programPath) {
    ASSERT_EQ(machine.SetRegString(installed + "ProgramPath", c.programPath), 0);
  }
  if (c.regSection) {
    ASSERT_EQ(machine.SetRegString(installed + "RegSection", c.regSection), 0);
  }
  if (c.recordVideo) {
    ASSERT_EQ(machine.SetRegString(std::string(c.recordVideoKey) + "\\RecordVideo", c.recordVideo),
              0);
  }

  ComPtr<IDispatch> control = Create();
  const std::string directory = c.expectDirectory ? c.expectDirectory : ModuleFolder();
  if (!c.expectDirectory) {
    EXPECT_EQ(directory, std::filesystem::path(ModulePath()).parent_path().string());
  }
  // One backslash is always put between the two parts, whatever they end or begin with.
  // "D:\Suite\" and "\Rec.exe /X" thus join to "D:\Suite\\\Rec.exe /X" with three in a row, while
  // "Grab.exe -q" gets just the one.
  const std::string expected = directory + "\\" + c.expectProgram;
  // Both properties are expected to give the same command, so a change to how one is built shows
  // here if the other does not follow.
  EXPECT_EQ(Text(control.get(), ids::EditorPathname), expected);
  EXPECT_EQ(Text(control.get(), ids::PlayerPathname), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Registry, ControlCommands,
    ::testing::Values(
        // Nothing installed: the module's folder, then "\" and the default
        // program, whose own leading "\" makes two.
        CommandCase{"NothingInstalled", nullptr, nullptr, nullptr, nullptr, nullptr,
                    "\\Tavgrab.EXE /NOLOGO"},
        CommandCase{"ProgramPathOnly", "C:\\Lumisket", nullptr, nullptr, nullptr, "C:\\Lumisket",
                    "\\Tavgrab.EXE /NOLOGO"},
        CommandCase{"DefaultSectionNamesTheProgram", nullptr, nullptr,
                    "SOFTWARE\\Orvane\\Lumisket2\\ProgNames", "Grab.exe -q", nullptr, "Grab.exe -q"},
        CommandCase{"OwnSectionWithoutProgram", "D:\\Suite", "SOFTWARE\\Orvane\\Custom", nullptr,
                    nullptr, "D:\\Suite", "\\Tavgrab.EXE /NOLOGO"},
        CommandCase{"AllThree", "D:\\Suite\\", "SOFTWARE\\Orvane\\Custom",
                    "SOFTWARE\\Orvane\\Custom\\ProgNames", "\\Rec.exe /X", "D:\\Suite\\",
                    "\\Rec.exe /X"}),
    [](const ::testing::TestParamInfo<CommandCase>& param) { return std::string(param.param.name); });

// --- reset and lifetime ------------------------------------------------------------------------

TEST_F(ControlHost, ClearResetsTheFileStateAndKeepsTheModes) {
  ComPtr<IDispatch> control = Create();
  DispatchArgs opaque;
  // A new control has mode 1, so the test sets 0. If Clear put the modes back to their initial
  // values, the last check would read 1.
  opaque.Add<VT_BOOL>(VARIANT_BOOL{0});
  ASSERT_EQ(Method(control.get(), ids::SetTransparentMode, opaque), S_OK);

  EXPECT_EQ(Method(control.get(), ids::Clear), S_OK);
  EXPECT_EQ(Method(control.get(), ids::Clear), S_OK);  // and again, with nothing held

  EXPECT_EQ(Text(control.get(), ids::Pathname), "");
  EXPECT_EQ(Text(control.get(), ids::FileName), "");
  EXPECT_EQ(Long(control.get(), ids::PixelWidth), 0);
  LONG count = 0;
  DispatchArgs args;
  args.Add<VT_BYREF | VT_I4>(&count);
  // A count of 0 would not be enough: after Clear the control must refuse the question as a new
  // one does.
  EXCEPINFO excep = FailingCall(control.get(), ids::FrameCount, args);
  EXPECT_EQ(excep.scode, Scode(MFT_NO_IMAGE_LOADED));
  kelvor::ClearExcepInfo(&excep);
  VARIANT_BOOL mode = 99;
  DispatchArgs get;
  get.Add<VT_BYREF | VT_BOOL>(&mode);
  EXPECT_EQ(Method(control.get(), ids::GetTransparentMode, get), S_OK);
  EXPECT_EQ(mode, 0);
}

TEST_F(ControlHost, EachControlHoldsOneStartOfTheAviLibraryUntilItGoes) {
  // The count belongs to the library as a whole and not to one control, so the test compares with
  // the value found at the start instead of assuming 0.
  const LONG before = kelvor::AVIFileStartCount();
  ComPtr<IDispatch> first = Create();
  ComPtr<IDispatch> second = Create();
  EXPECT_EQ(kelvor::AVIFileStartCount(), before + 2);
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  // Released one at a time to show that each control gives back exactly its own start and that the
  // module stays in use while the other lives.
  first.reset();
  EXPECT_EQ(kelvor::AVIFileStartCount(), before + 1);
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  second.reset();
  EXPECT_EQ(kelvor::AVIFileStartCount(), before);
  // S_OK needs every object of the module gone, so a reference still held anywhere in the process
  // would fail this line.
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(ControlHost, OtherClassesAreRefused) {
  ComPtr<IClassFactory> other;
  // A class identifier made up for the test. The module must answer with the standard code for an
  // unavailable class and not with some factory.
  const CLSID unknown = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(getClassObject_(unknown, IID_IClassFactory, other.put_void()),
            CLASS_E_CLASSNOTAVAILABLE);
  // Self-registration has its own tests (registration_test.cpp).
  EXPECT_EQ(GetProcAddress(module_, "AfxGetStaticModuleState"), nullptr);
}

// --- the module's own resources ------------------------------------------------------------

TEST_F(ControlHost, TheModuleCarriesItsLibraryTwoTextsAndItsVersionOnly) {
  // The library in US English, not language-neutral: a German request does
  // not find it.
  EXPECT_NE(FindResourceExA(module_, "TYPELIB", MAKEINTRESOURCEA(1), 0x0409), 0u);
  EXPECT_EQ(FindResourceExA(module_, "TYPELIB", MAKEINTRESOURCEA(1), 0x0407), 0u);

  char text[256] = {};
  // LoadStringA returns the number of characters copied, without the terminator, so 0 means that
  // there is no such text. The loop below relies on this for the numbers that must be absent.
  ASSERT_GT(LoadStringA(module_, 1, text, sizeof text), 0);
  EXPECT_STREQ(text, "Kelvor Control");
  ASSERT_GT(LoadStringA(module_, 2, text, sizeof text), 0);
  EXPECT_STREQ(text, "Kelvor Property Page");
  // If the module held these texts itself, the messages that the tests above expect to be empty
  // would be filled without a language library.
  for (UINT id : {204u, 216u, 224u, 237u}) EXPECT_EQ(LoadStringA(module_, id, text, sizeof text), 0);
  EXPECT_EQ(FindResourceA(module_, MAKEINTRESOURCEA(207), RT_GROUP_ICON), 0u);
  EXPECT_EQ(FindResourceA(module_, MAKEINTRESOURCEA(1), RT_DIALOG), 0u);
  EXPECT_EQ(FindResourceA(module_, MAKEINTRESOURCEA(1), RT_BITMAP), 0u);

  const HRSRC found = FindResourceA(module_, MAKEINTRESOURCEA(1), RT_VERSION);
  ASSERT_NE(found, 0u);
  // The pointer leads into the loaded module and needs no freeing, but it is good only as long as
  // module_ stays loaded.
  const void* data = LockResource(LoadResource(module_, found));
  ASSERT_NE(data, nullptr);
  const auto version = kelvor::ParseVersionInfo(data, SizeofResource(module_, found));
  ASSERT_TRUE(version.has_value());
  // Only the first two parts of each version are pinned, so the remaining two can change without
  // touching this test.
  EXPECT_EQ(version->fileVersion[0], 1);
  EXPECT_EQ(version->fileVersion[1], 0);
  EXPECT_EQ(version->productVersion[0], 1);
  EXPECT_EQ(version->productVersion[1], 0);
  // The key of the string table joins the language, 0409 for US English, and the code page, 04B0,
  // which is 1200 for Unicode.
  const std::string* product = version->FindString("040904B0", "ProductName");
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(*product, "Kelvor");
  const std::string* productVersion = version->FindString("040904B0", "ProductVersion");
  ASSERT_NE(productVersion, nullptr);
  EXPECT_EQ(*productVersion, "1.0");

  // The language libraries the control will look for sit beside it.
  const std::filesystem::path folder = std::filesystem::path(ModulePath()).parent_path();
  // Only their presence is checked. Nothing here loads them, so the module's own texts remain the
  // ones in use.
  EXPECT_TRUE(std::filesystem::exists(folder / "kelvoENU.so"));
  EXPECT_TRUE(std::filesystem::exists(folder / "kelvoDEU.so"));
}

}  // namespace
