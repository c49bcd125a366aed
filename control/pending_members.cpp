// Members whose work arrives with the information dialog. Each stands in
// the dispatch table with its DISPID and parameters and answers E_NOTIMPL
// until then.
#include "control/media_file_type_ctrl.h"

SCODE CMediaFileTypeCtrl::DisplayProperties(LONG /*XPos*/, LONG /*YPos*/,
                                            VARIANT_BOOL /*bReadOnly*/) {
  return E_NOTIMPL;
}
