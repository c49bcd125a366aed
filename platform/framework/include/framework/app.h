// The app object of a module: one static CWinApp-derived object per module
// (a control module derives from COleControlModule). Constructing it ties it
// to the module's record and registers the module's load and unload entry
// with the kernel, so that LoadLibraryA of the module runs, with the module's
// record current:
//   1. AfxWinInit with an empty command line (fails: the load fails);
//   2. InitInstance (FALSE: ExitInstance, AfxWinTerm, the load fails);
//   3. the module joins the framework's resource chain.
// The FreeLibrary that unloads it runs ExitInstance, AfxWinTerm and leaves
// the resource chain, before the module's static objects are destroyed.
// An exception escaping InitInstance or ExitInstance counts as a failure.
// Threads: load and unload run on the thread calling LoadLibraryA/FreeLibrary.
#pragma once

#include <framework/module_state.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

class CWinApp {
 public:
  // Becomes moduleState's app object (the default argument, taken where the
  // app is constructed, is that module's own record). lpszAppName may be
  // null; the text must outlive the app (a literal).
  explicit CWinApp(LPCSTR lpszAppName = nullptr,
                   AFX_MODULE_STATE* moduleState = AfxGetStaticModuleState());
  // Leaves the record and withdraws the kernel entry.
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // Start-up of the module, after AfxWinInit; FALSE fails the load.
  virtual BOOL InitInstance();  // base: TRUE
  // Shut-down of the module; the result is the module's exit code.
  virtual int ExitInstance();  // base: 0

  LPCSTR m_pszAppName;                // may be null
  HINSTANCE m_hInstance = 0;          // set by AfxWinInit
  LPCSTR m_lpCmdLine = nullptr;       // set by AfxWinInit ("" for a module)
  int m_nCmdShow = 0;                 // set by AfxWinInit
  AFX_MODULE_STATE* m_pModuleState;   // the record this app belongs to
};

// The app object of a module serving controls.
class COleControlModule : public CWinApp {
 public:
  explicit COleControlModule(LPCSTR lpszAppName = nullptr,
                             AFX_MODULE_STATE* moduleState = AfxGetStaticModuleState());
  BOOL InitInstance() override;  // the base's
  int ExitInstance() override;   // the base's
};

// Initialisation of the current record's module, run by the load entry:
// gives the app its instance handle, command line and show flag, names the
// app in the record, and sets the resource handle to the instance handle if
// none is set yet. FALSE (nothing changed) when the current record has no
// app object, hInstance is 0, or the record is initialised already.
BOOL AfxWinInit(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPCSTR lpCmdLine, int nCmdShow);
// Shut-down of the current record's module: marks it uninitialised so a later
// load initialises it again. Safe to call when not initialised.
void AfxWinTerm();

#pragma GCC visibility pop
