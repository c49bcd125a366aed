// CDialog: a modal dialog of the framework over the window layer's
// dialogs (user/dialog.h), built from a dialog template of the current
// resource handle, with data exchange between the controls and CString
// members, and run-time class information.
//
// Declaring a dialog:
//
//   class CMyDialog : public CDialog {
//     KELVOR_DECLARE_DYNAMIC(CMyDialog);
//    public:
//     CMyDialog() : CDialog(200) {}
//    protected:
//     void DoDataExchange(CDataExchange* pDX) override { DDX_Text(pDX, 201, m_strName); }
//     CString m_strName;
//   };
//   KELVOR_IMPLEMENT_DYNAMIC(CMyDialog, CDialog);
//
// Messages: the base routes WM_INITDIALOG to OnInitDialog, the IDOK and
// IDCANCEL commands to OnOK and OnCancel, WM_DRAWITEM to OnDrawItem, and
// everything else to OnMessage (base: not handled). Every message runs with
// the module record that was current when DoModal was called. An exception
// that escapes a handler ends that message only and the dialog goes on: an
// automation exception's description is shown in a message box owned by
// the dialog (MB_OK | MB_ICONEXCLAMATION, the exception's source as
// caption), since the call it was meant to fail has no way to report it.
//
// Threads: the thread that calls DoModal owns the dialog.
#pragma once

#include <exception>

#include <framework/afxstr.h>
#include <framework/module_state.h>
#include <user/dialog.h>
#include <user/winuser.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

// Run-time class information: the class's name and its base's.
struct CRuntimeClass {
  LPCSTR m_lpszClassName;
  const CRuntimeClass* m_pBaseClass;
  // TRUE when this class is pBaseClass or derives from it.
  BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;
};

#define KELVOR_DECLARE_DYNAMIC(Class)                              \
 public:                                                           \
  static const CRuntimeClass class##Class;                         \
  const CRuntimeClass* GetRuntimeClass() const override;           \
                                                                   \
 private:                                                          \
  static_assert(true, "KELVOR_DECLARE_DYNAMIC needs a semicolon")

#define KELVOR_IMPLEMENT_DYNAMIC(Class, Base)                                              \
  const CRuntimeClass Class::class##Class = {#Class, &Base::class##Base};                  \
  const CRuntimeClass* Class::GetRuntimeClass() const { return &Class::class##Class; }     \
  static_assert(true, "KELVOR_IMPLEMENT_DYNAMIC needs a semicolon")

// The context of one UpdateData: the direction and the dialog's window.
class CDataExchange {
 public:
  CDataExchange(HWND hWndDialog, BOOL bSaveAndValidate)
      : m_bSaveAndValidate(bSaveAndValidate), m_hWndDialog(hWndDialog) {}
  BOOL m_bSaveAndValidate;  // TRUE: controls to members; FALSE: members to controls
  HWND m_hWndDialog;
};

// Exchanges the text of control nIDC with value, in the direction of pDX.
// A control the template lacks is left out (value keeps its text).
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);

class CDialog {
 public:
  static const CRuntimeClass classCDialog;
  virtual const CRuntimeClass* GetRuntimeClass() const;
  BOOL IsKindOf(const CRuntimeClass* pClass) const { return GetRuntimeClass()->IsDerivedFrom(pClass); }

  // nIDTemplate: the dialog resource's number; hWndParent: the owner window
  // (0: none).
  explicit CDialog(UINT nIDTemplate, HWND hWndParent = 0);
  virtual ~CDialog();
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;

  // Runs the dialog from template m_nIDTemplate of the current resource
  // handle and returns what EndDialog was given (IDOK, IDCANCEL ...); -1,
  // showing nothing, when that resource has no such template or the dialog
  // cannot be made (no window backend).
  virtual INT_PTR DoModal();
  // Ends the modal loop with nResult; the window is destroyed when DoModal
  // returns.
  void EndDialog(int nResult);
  // DoDataExchange in the given direction; FALSE when it failed (the
  // controls and members stay as far as it got).
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

  // The dialog's window while DoModal runs (from WM_INITDIALOG on), else 0.
  HWND GetSafeHwnd() const { return m_hWnd; }
  UINT GetTemplateID() const { return m_nIDTemplate; }
  // Control nID of the dialog; 0 when there is none (or no window).
  HWND GetDlgItem(int nID) const;
  BOOL SetWindowPos(HWND hWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags);
  // A message box owned by the dialog; returns the button chosen.
  int MessageBox(LPCSTR lpszText, LPCSTR lpszCaption = nullptr, UINT nType = MB_OK);

 protected:
  // Base: nothing to exchange.
  virtual void DoDataExchange(CDataExchange* pDX);
  // Base: UpdateData(FALSE); TRUE, so the layer sets the initial focus.
  virtual BOOL OnInitDialog();
  // Base: UpdateData(TRUE), then EndDialog(IDOK) when that succeeded.
  virtual void OnOK();
  // Base: EndDialog(IDCANCEL).
  virtual void OnCancel();
  // An owner-drawn control of the dialog asks to be painted. Base: nothing.
  virtual void OnDrawItem(int nIDCtl, LPDRAWITEMSTRUCT lpDrawItemStruct);
  // Any other message; TRUE with *pResult when handled. Base: FALSE.
  virtual BOOL OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);

  UINT m_nIDTemplate;
  HWND m_hWndParent;
  HWND m_hWnd = 0;

 private:
  static INT_PTR DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Route(UINT message, WPARAM wParam, LPARAM lParam);
  void ShowException(const std::exception& e);

  AFX_MODULE_STATE* m_pModuleState = nullptr;
};

#pragma GCC visibility pop
