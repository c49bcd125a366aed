// The compression queries, FileCompression, SaveToBuffer and the requests
// that only fire events, as a host sees them.
#include <climits>
#include <string>

#include "fileops_host.h"

namespace {

using namespace fileops_test;
using namespace MEDIAFTLib;

// Differs from the 0 that the calls below write, so an output left alone can be told from one that
// was set.
constexpr LONG kUntouched = 77;

TEST_F(FileOpsHost, CompressionQueriesKnowFactorsZeroToThree) {
  for (LONG factor = 0; factor <= 3; ++factor) {
    LONG ratio = kUntouched;
    DispatchArgs r;
    r.Add<VT_I4>(factor).Add<VT_BYREF | VT_I4>(&ratio);
    EXPECT_EQ(Call(ids::GetCompressionRatio, r), S_OK) << factor;
    EXPECT_EQ(ratio, 0) << factor;

    BSTR text = nullptr;
    DispatchArgs d;
    d.Add<VT_I4>(factor).Add<VT_BYREF | VT_BSTR>(&text);
    EXPECT_EQ(Call(ids::GetCompressionDescription, d), S_OK) << factor;
    // The four description messages have consecutive ids starting at IDS_COMPRESSION_NONE: factor
    // 2 is checked against that id plus 2.
    EXPECT_EQ(kelvor::BstrToUtf8(text), Message(IDS_COMPRESSION_NONE + static_cast<UINT>(factor)));
    // Two missing texts would compare equal above, so emptiness is ruled out separately.
    EXPECT_FALSE(kelvor::BstrToUtf8(text).empty());
    SysFreeString(text);
  }

  // The nearest values outside 0 to 3 on both sides, then the extremes of a LONG.
  for (const LONG factor : {LONG{-1}, LONG{4}, LONG{INT_MIN}, LONG{INT_MAX}}) {
    LONG ratio = kUntouched;
    DispatchArgs r;
    r.Add<VT_I4>(factor).Add<VT_BYREF | VT_I4>(&ratio);
    Failure f = Failed(ids::GetCompressionRatio, r);
    EXPECT_EQ(f.scode, Scode(MFT_INVALID_FARAMETER)) << factor;
    EXPECT_EQ(f.description, Message(IDS_ERR_INVALID_PARAMETER));
    // A refused factor must leave the caller's output as it was, here still 77; the description
    // below likewise stays null, so there is nothing to free.
    EXPECT_EQ(ratio, kUntouched);

    BSTR text = nullptr;
    DispatchArgs d;
    d.Add<VT_I4>(factor).Add<VT_BYREF | VT_BSTR>(&text);
    f = Failed(ids::GetCompressionDescription, d);
    EXPECT_EQ(f.scode, Scode(MFT_INVALID_FARAMETER)) << factor;
    EXPECT_EQ(text, nullptr);
  }

  // A null location is reported before the factor is looked at.
  for (const DISPID id : {ids::GetCompressionRatio, ids::GetCompressionDescription}) {
    VARIANT location;
    VariantInit(&location);
    // The by-reference type has to follow the member: a LONG location for the ratio, a BSTR
    // location for the description.
    location.vt = static_cast<VARTYPE>(VT_BYREF | (id == ids::GetCompressionRatio ? VT_I4 : VT_BSTR));
    location.byref = nullptr;
    DispatchArgs args;
    // 9 is itself out of range and would give the invalid parameter error, so getting the null
    // parameter error proves which check runs first.
    args.Add<VT_I4>(LONG{9}).AddVariant(location);
    const Failure f = Failed(id, args);
    EXPECT_EQ(f.scode, Scode(MFT_NULL_PARAMETER_ERROR)) << id;
    EXPECT_EQ(f.description, Message(IDS_ERR_NULL_PARAMETER)) << id;
  }
  // Covers the whole test: neither the answered queries nor the refused ones fire an event, not
  // even an error event.
  EXPECT_TRUE(sink_->events.empty());
}

// Unlike the compression queries, this member writes its output even when it fails: factor goes
// from 77 to 0 although the call reports that no image is loaded.
TEST_F(FileOpsHost, FileCompressionWritesZeroEvenWhenThereIsNoFile) {
  LONG factor = kUntouched;
  DispatchArgs args;
  args.Add<VT_BYREF | VT_I4>(&factor);
  const Failure f = Failed(ids::FileCompression, args);
  EXPECT_EQ(f.scode, Scode(MFT_NO_IMAGE_LOADED));
  EXPECT_EQ(f.description, Message(IDS_ERR_NO_IMAGE_LOADED));
  EXPECT_EQ(factor, 0);

  EXPECT_EQ(NullLocationDescription(control_.get(), ids::FileCompression, VT_I4),
            Message(IDS_ERR_NULL_PARAMETER));

  // A file named without a picture is enough.
  ASSERT_EQ(GetFileInfo(WriteClip("clip.avi")), S_OK);
  EXPECT_EQ(Long(control_.get(), ids::FileCompression), 0);
}

TEST_F(FileOpsHost, RequestsFireTheirEventAtOnceWithNothingLoaded) {
  struct Case {
    const char* what;
    DISPID id;
    bool withArgs;                 // Play's frame and repeat flag
    // The complete expected list, compared by equality, so an extra event fails the case as much
    // as a missing one. CancelSave's empty list means it must succeed silently.
    std::vector<DISPID> events;    // in order; never EditComplete
  } cases[] = {
      {"Play", ids::Play, true, {event_ids::PlayComplete}},
      {"CancelPlay", ids::CancelPlay, false, {event_ids::PlayCanceled}},
      {"CancelSave", ids::CancelSave, false, {}},
      {"CancelLoad", ids::CancelLoad, false, {event_ids::LoadCanceled}},
      {"CancelEdit", ids::CancelEdit, false, {event_ids::EditCanceled}},
  };
  for (const Case& c : cases) {
    // The second round shows that a request doesn't use anything up: CancelPlay fires PlayCanceled
    // again although nothing has played in between.
    for (int time = 0; time < 2; ++time) {
      sink_->events.clear();
      DispatchArgs args;
      // The negative frame is deliberate: Play must accept it and still report completion.
      if (c.withArgs) args.Add<VT_I4>(LONG{-5}).Add<VT_BOOL>(true);
      EXPECT_EQ(Call(c.id, args), S_OK) << c.what;
      std::vector<DISPID> fired;
      for (const RecordingSink::Fired& e : sink_->events) fired.push_back(e.id);
      EXPECT_EQ(fired, c.events) << c.what;
    }
  }
  // With a file loaded they do the same, and the file stays.
  const std::string clip = WriteClip("clip.avi");
  ASSERT_EQ(Load(clip), S_OK);
  // Drops whatever Load fired, so the count of one below belongs to Play alone.
  sink_->events.clear();
  DispatchArgs play;
  play.Add<VT_I4>(LONG{2}).Add<VT_BOOL>(false);
  EXPECT_EQ(Call(ids::Play, play), S_OK);
  ASSERT_EQ(sink_->events.size(), 1u);
  EXPECT_EQ(sink_->events[0].id, event_ids::PlayComplete);
  EXPECT_EQ(Property(ids::Pathname), clip);
  EXPECT_EQ(Long(control_.get(), ids::MFTReadyState), MFT_READYSTATE_COMPLETE);
}

TEST_F(FileOpsHost, SaveToBufferAcceptsAndLeavesItsOutputsAlone) {
  BSTR buffer = kelvor::BstrFromUtf8("buffer");
  BSTR files = nullptr;
  DispatchArgs args;
  // The folder is a null text and both by-reference locations are valid, so a write to either
  // would show in the checks below.
  args.Add<VT_BYREF | VT_BSTR>(&buffer).Add<VT_I4>(LONG{3}).Add<VT_BSTR>(static_cast<LPCSTR>(nullptr))
      .Add<VT_BYREF | VT_BSTR>(&files);
  EXPECT_EQ(Call(ids::SaveToBuffer, args), S_OK);
  EXPECT_EQ(kelvor::BstrToUtf8(buffer), "buffer");
  EXPECT_EQ(files, nullptr);
  // The call left this string in place, so it is still the test's to free; files stayed null and
  // needs no release.
  SysFreeString(buffer);
  EXPECT_TRUE(sink_->events.empty());
}

}  // namespace
