// The component categories manager, a built-in class of the runtime.
#pragma once

#include <ole/interfaces.h>

namespace kelvor::ole {

// Class factory of CLSID_StdComponentCategoriesMgr, queried for iid; the
// caller owns the reference.
HRESULT MakeCategoriesManagerFactory(REFIID iid, void** ppv);

}  // namespace kelvor::ole
