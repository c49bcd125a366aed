// Opening an AVI file and its first video stream, and releasing both. The
// control never keeps a file open between two host calls: every user opens,
// works and releases before it returns.
#include <exception>
#include <string>

#include <helper/registry_io.h>
#include <kernel/text.h>
#include <mediaft.h>
#include <ole/automation.h>
#include <registry/registry.h>

#include "control/media_file_type_ctrl.h"

namespace {

// The handler the runtime's registration names for AVI files: a whole path,
// so its root overrides the reader's; the closing "\" names the default value.
constexpr char kAviHandlerPath[] = "\\HKEY_CLASSES_ROOT\\AVIFile\\Extensions\\AVI\\";

}  // namespace

LONG CMediaFileTypeCtrl::OpenAviFile(LPCSTR lpszPathname) {
  // A second open without a release in between would overwrite (and leak)
  // what the first one holds.
  ReleaseAviFile();
  try {
    CRegistryIO registry(HKEY_CURRENT_USER);
    const std::string text = registry.GetRegString(kAviHandlerPath, "");
    // Looked up on every open: a registration made while the host runs
    // holds from the next call. Text that is no class identifier leaves the
    // null class, which no reader answers to, so the open fails rather than
    // falling back to a choice the registry did not make.
    CLSID handler{};
    const CLSID* pHandler = nullptr;
    if (!text.empty()) {
      const std::u16string wide = kelvor::Utf8ToUtf16(text);
      (void)CLSIDFromString(wide.c_str(), &handler);
      pHandler = &handler;
    }
    if (AVIFileOpenA(m_pAviFile.put(), lpszPathname, OF_READ | OF_SHARE_COMPAT, pHandler) != AVIERR_OK ||
        !m_pAviFile) {
      ReleaseAviFile();
      return MEDIAFTLib::MFT_INVALID_FORMAT;
    }
    if (AVIFileGetStream(m_pAviFile.get(), m_pVideoStream.put(), streamtypeVIDEO, 0) != AVIERR_OK ||
        !m_pVideoStream) {
      ReleaseAviFile();
      return MEDIAFTLib::MFT_INVALID_FORMAT;
    }
    return 0;
  } catch (const std::exception&) {
    // A memory or registry failure: nothing stays open.
    ReleaseAviFile();
    return MEDIAFTLib::MFT_INVALID_FORMAT;
  }
}

void CMediaFileTypeCtrl::ReleaseAviFile() {
  // The stream belongs to the file: it goes first.
  m_pVideoStream.reset();
  m_pAviFile.reset();
}
