// The class object of MediaFileType: makes a new CMediaFileTypeCtrl for
// every instance request and writes or removes the class's registration.
#pragma once

#include <framework/object_factory.h>

class CMediaFileTypeCtrlFactory : public COleObjectFactory {
 public:
  CMediaFileTypeCtrlFactory();
  // TRUE registers the control class (AfxOleRegisterControlClass), FALSE
  // removes it with its ProgID (AfxOleUnregisterClass); the platform's answer.
  BOOL UpdateRegistry(BOOL bRegister) override;
};
