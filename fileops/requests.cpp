// Requests that start and stop nothing: playing, and cancelling a play, a
// load or an edit, are answered with their events at once (there is never
// anything in progress to cancel); cancelling a save answers nothing.
#include <mediaft.h>

#include "control/media_file_type_ctrl.h"

namespace {
namespace event_ids = MEDIAFTLib::dispid::_DMediaFileTypeEvents;
}  // namespace

SCODE CMediaFileTypeCtrl::Play(LONG /*FrameNumber*/, VARIANT_BOOL /*bAutoRepeat*/) {
  (void)FireEvent(event_ids::PlayComplete);
  return S_OK;
}

SCODE CMediaFileTypeCtrl::CancelPlay() {
  (void)FireEvent(event_ids::PlayCanceled);
  return S_OK;
}

SCODE CMediaFileTypeCtrl::CancelSave() { return S_OK; }

SCODE CMediaFileTypeCtrl::CancelLoad() {
  (void)FireEvent(event_ids::LoadCanceled);
  return S_OK;
}

SCODE CMediaFileTypeCtrl::CancelEdit() {
  (void)FireEvent(event_ids::EditCanceled);
  return S_OK;
}
