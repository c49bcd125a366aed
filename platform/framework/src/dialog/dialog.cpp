// CDialog over the window layer's modal dialogs.

#include <framework/dialog.h>

#include <string>

#include <kernel/resource.h>
#include <ole/dispatch.h>

// Runs a modal dialog as a C++ object and turns its window messages into virtual calls. DoModal
// passes the object to Windows, DialogProc ties it to the window at WM_INITDIALOG, and Route then
// picks the handler for each message. UpdateData moves values between controls and members through
// DoDataExchange, filling the controls at start and reading them back on OK. m_hWnd links these
// steps: it is set while the dialog runs and zero otherwise, and most methods do nothing without
// it.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
  // The walk starts at the class itself, so a class counts as derived from itself.
  for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
    if (c == pBaseClass) return TRUE;
  return FALSE;
}

const CRuntimeClass CDialog::classCDialog = {"CDialog", nullptr};
const CRuntimeClass* CDialog::GetRuntimeClass() const { return &classCDialog; }

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
  if (!pDX) return;
  const HWND control = GetDlgItem(pDX->m_hWndDialog, nIDC);
  // A missing control leaves value unchanged and is not reported to the caller.
  if (!control) return;
  if (!pDX->m_bSaveAndValidate) {
    (void)SetWindowTextA(control, value);
    return;
  }
  const int length = GetWindowTextLengthA(control);
  // One byte more for the terminator: a length of 5 needs a buffer of 6, of which GetWindowTextA
  // reports 5 copied. The string is then cut to that count, which can be smaller than the length
  // announced.
  std::string text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, '\0');
  const int copied = GetWindowTextA(control, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
  value = text.c_str();
}

CDialog::CDialog(UINT nIDTemplate, HWND hWndParent) : m_nIDTemplate(nIDTemplate), m_hWndParent(hWndParent) {}

CDialog::~CDialog() = default;

INT_PTR CDialog::DoModal() {
  // Must be captured before the dialog starts, because DialogProc switches to this state for every
  // message it routes.
  m_pModuleState = AfxGetModuleState();
  const HINSTANCE resources = AfxGetResourceHandle();
  const LPCSTR name = MAKEINTRESOURCEA(static_cast<WORD>(m_nIDTemplate));
  // A missing template gives -1, the value DialogBoxParamA itself uses for failure.
  if (!FindResourceA(resources, name, RT_DIALOG)) return -1;
  const INT_PTR result =
      DialogBoxParamA(resources, name, m_hWndParent, &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
  // The window is gone by now; clearing the handle turns later calls such as UpdateData and
  // EndDialog into no-ops.
  m_hWnd = 0;
  return result;
}

void CDialog::EndDialog(int nResult) {
  if (m_hWnd) (void)::EndDialog(m_hWnd, nResult);
}

// Only running out of memory becomes FALSE; other exceptions from DoDataExchange go on to the
// caller and, during a message, end in DialogProc.
BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
  if (!m_hWnd) return FALSE;
  CDataExchange dx(m_hWnd, bSaveAndValidate);
  try {
    DoDataExchange(&dx);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  return TRUE;
}

HWND CDialog::GetDlgItem(int nID) const { return m_hWnd ? ::GetDlgItem(m_hWnd, nID) : 0; }

BOOL CDialog::SetWindowPos(HWND hWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags) {
  return m_hWnd ? ::SetWindowPos(m_hWnd, hWndInsertAfter, x, y, cx, cy, nFlags) : FALSE;
}

int CDialog::MessageBox(LPCSTR lpszText, LPCSTR lpszCaption, UINT nType) {
  return MessageBoxA(m_hWnd, lpszText, lpszCaption, nType);
}

void CDialog::DoDataExchange(CDataExchange* /*pDX*/) {}

BOOL CDialog::OnInitDialog() {
  (void)UpdateData(FALSE);
  // TRUE lets Windows give the focus to the default control; an override that sets the focus
  // itself returns FALSE.
  return TRUE;
}

void CDialog::OnOK() {
  // If the values could not be read, the dialog stays open.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::OnDrawItem(int /*nIDCtl*/, LPDRAWITEMSTRUCT /*lpDrawItemStruct*/) {}

BOOL CDialog::OnMessage(UINT /*message*/, WPARAM /*wParam*/, LPARAM /*lParam*/, LRESULT* /*pResult*/) {
  return FALSE;
}

INT_PTR CDialog::Route(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog();
    case WM_COMMAND:
      // Clicks on other buttons, and other notifications, leave the switch and reach OnMessage.
      if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDOK) {
        OnOK();
        return TRUE;
      }
      if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDCANCEL) {
        OnCancel();
        return TRUE;
      }
      break;
    case WM_DRAWITEM:
      OnDrawItem(static_cast<int>(wParam), reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
      return TRUE;
    default:
      break;
  }
  LRESULT result = 0;
  // Zero would tell Windows the message was not handled, so a handled message with result 0
  // returns TRUE, while a result of 5 is returned as 5.
  return OnMessage(message, wParam, lParam, &result) ? (result ? result : TRUE) : FALSE;
}

// Shows automation errors alone; other exceptions end without a message box.
void CDialog::ShowException(const std::exception& e) {
  const auto* automation = dynamic_cast<const kelvor::AutomationException*>(&e);
  if (!automation) return;
  (void)MessageBoxA(m_hWnd, automation->description.c_str(),
                    automation->source.empty() ? nullptr : automation->source.c_str(),
                    MB_OK | MB_ICONEXCLAMATION);
}

INT_PTR CDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CDialog* dialog = nullptr;
  if (message == WM_INITDIALOG) {
    dialog = reinterpret_cast<CDialog*>(lParam);
    if (!dialog) return FALSE;
    // Set before routing, since OnInitDialog calls UpdateData, which needs the handle.
    dialog->m_hWnd = hwnd;
    (void)SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dialog));
  } else {
    dialog = reinterpret_cast<CDialog*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no object is attached yet;
    // they get the default handling.
    if (!dialog || dialog->m_hWnd != hwnd) return FALSE;
  }
  // Declared outside the try block, so the module state also holds while ShowException runs.
  AFX_MANAGE_STATE(dialog->m_pModuleState);
  try {
    return dialog->Route(message, wParam, lParam);
  } catch (const std::exception& e) {
    // The message ends here and the dialog goes on.
    try {
      dialog->ShowException(e);
    } catch (const std::exception&) {
    }
    // After a failed WM_INITDIALOG the default focus is still set; other messages are reported as
    // not handled.
    return message == WM_INITDIALOG ? TRUE : FALSE;
  }
}
