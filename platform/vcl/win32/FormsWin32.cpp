// Windows forms: a shown form becomes real windows, one for the form and one
// for each control, at the controls' pixel positions in the form's font.
// The windows live only while the form is shown modally; notifications come
// back to the controls' events on the thread that shows the form.
#ifndef _WIN32
#error "the win32 backend builds for Windows only"
#endif

#include <windows.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/vcl/Forms.h"
#include "platform/vcl/FormsBackend.h"

namespace {

constexpr char FormClassName[] = "TForm";
constexpr char OldProcProperty[] = "TarvoPalm.OldProc";
// Control IDs start clear of IDOK and IDCANCEL: the dialog manager sends
// those for Enter and Esc, and Enter must press nothing (no default button).
constexpr int FirstControlId = 100;

// Set while code, not the user, changes an edit's text: the edit's EN_CHANGE
// must not run OnChange a second time.
bool SettingText = false;
// A failure raised by an event handler inside the window procedure; it may
// not unwind through the system's code, so the modal loop rethrows it.
std::exception_ptr HandlerFailure;

HWND HandleOf(const TControl& control) { return static_cast<HWND>(control.Handle); }

TControl* ControlOf(HWND window) {
  return reinterpret_cast<TControl*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

// The window procedure lives in this module, which may be a DLL loaded and
// unloaded by its host: the class is registered under this module's handle.
HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&ThisModule), &module);
  return module;
}

std::string WindowText(HWND window) {
  const int length = GetWindowTextLengthA(window);
  std::string text(length + 1, '\0');
  text.resize(GetWindowTextA(window, &text[0], length + 1));
  return text;
}

void SetWindowTextIfChanged(HWND window, const std::string& text) {
  if (WindowText(window) == text) return;
  const bool wasSetting = SettingText;
  SettingText = true;
  SetWindowTextA(window, text.c_str());
  SettingText = wasSetting;
}

bool Reachable(const TControl& control) {
  for (const TControl* c = &control; c; c = c->Parent())
    if (!c->Visible() || !c->Enabled()) return false;
  return true;
}

DWORD FormStyle(const TForm& form) {
  DWORD style = WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN;
  if (form.SystemMenu) style |= WS_SYSMENU;
  if (form.BorderStyle == TBorderStyle::bsSizeable) style |= WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  return style;
}

DWORD FormExStyle(const TForm& form) {
  return WS_EX_CONTROLPARENT | (form.BorderStyle == TBorderStyle::bsDialog ? WS_EX_DLGMODALFRAME : 0);
}

// The form's outer window: its top left corner where the form is placed,
// large enough for the client area that the form asks for.
RECT OuterRect(const TForm& form) {
  RECT rect{0, 0, form.ClientWidth(), form.ClientHeight()};
  AdjustWindowRectEx(&rect, FormStyle(form), FALSE, FormExStyle(form));
  OffsetRect(&rect, form.Left() - rect.left, form.Top() - rect.top);
  return rect;
}

HBRUSH BrushOf(uint32_t color) {
  // Colours with the top byte set name a system colour by its index.
  if (color & 0xFF000000u) return GetSysColorBrush(color & 0xFF);
  return nullptr;
}

// Fills a window's client area in a colour; false when the colour has no brush.
bool PaintBackground(HWND window, HDC dc, uint32_t color) {
  HBRUSH brush = BrushOf(color);
  if (!brush) return false;
  RECT client;
  GetClientRect(window, &client);
  FillRect(dc, &client, brush);
  return true;
}

void Sync(TControl& control) {
  HWND window = HandleOf(control);
  if (auto* form = dynamic_cast<TForm*>(&control)) {
    const RECT outer = OuterRect(*form);
    RECT now;
    GetWindowRect(window, &now);
    if (!EqualRect(&outer, &now))
      SetWindowPos(window, nullptr, outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowTextIfChanged(window, form->Caption());
    return;
  }

  RECT now;
  GetWindowRect(window, &now);
  MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&now), 2);
  if (now.left != control.Left() || now.top != control.Top() || now.right - now.left != control.Width() ||
      now.bottom - now.top != control.Height())
    SetWindowPos(window, nullptr, control.Left(), control.Top(), control.Width(), control.Height(),
                 SWP_NOZORDER | SWP_NOACTIVATE);

  if (auto* edit = dynamic_cast<TEdit*>(&control)) {
    SetWindowTextIfChanged(window, edit->Text());
    // A limit of 0 is the edit's own maximum.
    const LRESULT limit = edit->MaxLength > 0 ? edit->MaxLength : SendMessageA(window, EM_GETLIMITTEXT, 0, 0);
    if (SendMessageA(window, EM_GETLIMITTEXT, 0, 0) != limit) SendMessageA(window, EM_LIMITTEXT, limit, 0);
    const WPARAM mask = static_cast<unsigned char>(edit->PasswordChar);
    if (static_cast<WPARAM>(SendMessageA(window, EM_GETPASSWORDCHAR, 0, 0)) != mask)
      SendMessageA(window, EM_SETPASSWORDCHAR, mask, 0);
  } else {
    SetWindowTextIfChanged(window, control.Caption());
  }
  if (auto* box = dynamic_cast<TCheckBox*>(&control)) {
    const WPARAM state = box->Checked() ? BST_CHECKED : BST_UNCHECKED;
    if (static_cast<WPARAM>(SendMessageA(window, BM_GETCHECK, 0, 0)) != state)
      SendMessageA(window, BM_SETCHECK, state, 0);
  }
  if (control.Enabled() != (IsWindowEnabled(window) != FALSE)) EnableWindow(window, control.Enabled());
  const bool shown = (GetWindowLongA(window, GWL_STYLE) & WS_VISIBLE) != 0;
  if (control.Visible() != shown) ShowWindow(window, control.Visible() ? SW_SHOWNA : SW_HIDE);
}

// A notification from one of the form's controls.
void Command(TForm& form, WORD id, WORD code, HWND from) {
  if (!from) {
    // Esc, through the dialog manager; Enter (IDOK) presses nothing.
    if (id == IDCANCEL)
      if (TButton* cancel = form.CancelButton(); cancel && Reachable(*cancel)) cancel->Click();
    return;
  }
  TControl* control = ControlOf(from);
  if (!control || control->ParentForm() != &form) return;
  if (auto* button = dynamic_cast<TButton*>(control)) {
    if (code == BN_CLICKED) button->Click();
  } else if (auto* box = dynamic_cast<TCheckBox*>(control)) {
    // The window already toggled itself; take its state, which runs OnClick.
    if (code == BN_CLICKED) box->SetChecked(SendMessageA(from, BM_GETCHECK, 0, 0) == BST_CHECKED);
  } else if (auto* edit = dynamic_cast<TEdit*>(control)) {
    if (code == EN_CHANGE && !SettingText) edit->SetTextFromUser(WindowText(from));
  }
}

LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* form = dynamic_cast<TForm*>(ControlOf(window));
  if (form) {
    try {
      switch (message) {
        case WM_COMMAND:
          Command(*form, LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
          return 0;
        case WM_CLOSE:  // the close box, Alt+F4: Cancel, without the cancel button's click
          form->Close();
          return 0;
        case WM_ERASEBKGND:
          if (PaintBackground(window, reinterpret_cast<HDC>(wParam), form->Color)) return 1;
          break;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
          if (HBRUSH brush = BrushOf(form->Color)) {
            SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
            SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNTEXT));
            return reinterpret_cast<LRESULT>(brush);
          }
          break;
      }
    } catch (...) {
      // A window procedure: nothing may unwind through Windows. The failure
      // is carried out and raised again once the dialog's loop ends.
      if (!HandlerFailure) HandlerFailure = std::current_exception();
      form->Close();
      return 0;
    }
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// A group box that holds controls passes their notifications on to the form.
LRESULT CALLBACK ContainerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto oldProc = reinterpret_cast<WNDPROC>(GetPropA(window, OldProcProperty));
  switch (message) {
    case WM_COMMAND:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return SendMessageA(GetAncestor(window, GA_ROOT), message, wParam, lParam);
    case WM_ERASEBKGND:
      // A group box paints only its frame and caption; behind its controls
      // it shows the form's colour.
      if (auto* form = dynamic_cast<TForm*>(ControlOf(GetAncestor(window, GA_ROOT))))
        if (PaintBackground(window, reinterpret_cast<HDC>(wParam), form->Color)) return 1;
      break;
    case WM_NCDESTROY:
      SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(oldProc));
      RemovePropA(window, OldProcProperty);
      break;
  }
  return CallWindowProcA(oldProc, window, message, wParam, lParam);
}

struct TWindowKind {
  const char* ClassName;
  DWORD Style;
  DWORD ExStyle;
};

TWindowKind KindOf(const TControl& control) {
  if (dynamic_cast<const TButton*>(&control)) return {"BUTTON", BS_PUSHBUTTON, 0};
  if (dynamic_cast<const TCheckBox*>(&control)) return {"BUTTON", BS_AUTOCHECKBOX, 0};
  if (auto* edit = dynamic_cast<const TEdit*>(&control))
    return {"EDIT", static_cast<DWORD>(ES_AUTOHSCROLL | (edit->PasswordChar ? ES_PASSWORD : 0)), WS_EX_CLIENTEDGE};
  if (dynamic_cast<const TGroupBox*>(&control))
    return {"BUTTON", BS_GROUPBOX | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT};
  return {"STATIC", SS_LEFT, 0};
}

// Creates the windows of parent's children, stacked in tab order (the
// dialog manager's Tab follows the stacking), and of theirs.
void CreateChildren(const TWinControl& parent, HWND parentWindow, HFONT font, int& nextId) {
  for (TControl* control : parent.ControlsInTabOrder()) {
    const TWindowKind kind = KindOf(*control);
    DWORD style = WS_CHILD | kind.Style;
    if (control->TabStop) style |= WS_TABSTOP;
    if (control->Visible()) style |= WS_VISIBLE;
    if (!control->Enabled()) style |= WS_DISABLED;
    auto* edit = dynamic_cast<TEdit*>(control);
    SettingText = true;
    HWND window = CreateWindowExA(kind.ExStyle, kind.ClassName, (edit ? edit->Text() : control->Caption()).c_str(),
                                  style, control->Left(), control->Top(), control->Width(), control->Height(),
                                  parentWindow, reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextId++)),
                                  ThisModule(), nullptr);
    SettingText = false;
    if (!window) throw std::runtime_error("the window of control " + control->Name + " cannot be created");
    control->Handle = window;
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(control));
    SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    Sync(*control);
    if (auto* container = dynamic_cast<TWinControl*>(control); container && !container->Controls().empty()) {
      SetPropA(window, OldProcProperty, reinterpret_cast<HANDLE>(GetWindowLongPtrA(window, GWLP_WNDPROC)));
      SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ContainerProc));
      CreateChildren(*container, window, font, nextId);
    }
  }
}

void ForgetHandles(TControl& control) {
  control.Handle = nullptr;
  if (auto* container = dynamic_cast<TWinControl*>(&control))
    for (TControl* child : container->Controls()) ForgetHandles(*child);
}

// Everything one modal showing holds; released whatever way it ends.
class TShownForm {
public:
  explicit TShownForm(TForm& form) : m_form(form) {}
  ~TShownForm() {
    // The caller's windows come back before the form goes, so that the
    // focus returns to them.
    for (HWND disabled : m_disabled) EnableWindow(disabled, TRUE);
    if (HWND window = HandleOf(m_form)) {
      SetWindowLongPtrA(window, GWLP_USERDATA, 0);
      DestroyWindow(window);
    }
    ForgetHandles(m_form);
    if (m_font) DeleteObject(m_font);
    if (m_registered) UnregisterClassA(FormClassName, ThisModule());
  }

  void Create() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = FormProc;
    windowClass.hInstance = ThisModule();
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = FormClassName;
    m_registered = RegisterClassA(&windowClass) != 0;

    // A negative height asks for that character height, without the
    // internal leading.
    m_font = CreateFontA(-m_form.Font.Height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                         m_form.Font.Name.c_str());

    const RECT outer = OuterRect(m_form);
    HWND window = CreateWindowExA(FormExStyle(m_form), FormClassName, m_form.Caption().c_str(), FormStyle(m_form),
                                  outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top,
                                  nullptr, nullptr, ThisModule(), nullptr);
    if (!window) throw std::runtime_error("the window of form " + m_form.Name + " cannot be created");
    m_form.Handle = window;
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(static_cast<TControl*>(&m_form)));
    SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
    if (m_form.BorderStyle == TBorderStyle::bsDialog) {
      // A dialog's system menu offers only Move and Close.
      HMENU menu = GetSystemMenu(window, FALSE);
      for (UINT item : {SC_TASKLIST, SC_MAXIMIZE, SC_MINIMIZE, SC_SIZE, SC_RESTORE})
        DeleteMenu(menu, item, MF_BYCOMMAND);
    }
    int nextId = FirstControlId;
    CreateChildren(m_form, window, m_font, nextId);
  }

  void Run() {
    HWND window = HandleOf(m_form);
    DisableThreadWindows(window);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    if (HWND first = GetNextDlgTabItem(window, nullptr, FALSE)) SetFocus(first);
    while (!m_form.CloseRequested() && !HandlerFailure) {
      MSG message;
      const BOOL got = GetMessageA(&message, nullptr, 0, 0);
      if (got == 0) {
        // A quit request belongs to the caller's message loop: pass it on.
        PostQuitMessage(static_cast<int>(message.wParam));
        break;
      }
      if (got == -1) break;
      if (!IsDialogMessageA(window, &message)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
    }
    if (HandlerFailure) {
      std::exception_ptr failure = HandlerFailure;
      HandlerFailure = nullptr;
      std::rethrow_exception(failure);
    }
  }

private:
  // Modal: the thread's other windows (the HotSync Manager's among them)
  // take no input while the form is shown.
  struct TCollect {
    HWND Form;
    std::vector<HWND>* Windows;
  };
  static BOOL CALLBACK CollectEnabled(HWND window, LPARAM data) {
    auto* collect = reinterpret_cast<TCollect*>(data);
    if (window != collect->Form && IsWindowVisible(window) && IsWindowEnabled(window))
      collect->Windows->push_back(window);
    return TRUE;
  }
  void DisableThreadWindows(HWND form) {
    TCollect collect{form, &m_disabled};
    EnumThreadWindows(GetCurrentThreadId(), CollectEnabled, reinterpret_cast<LPARAM>(&collect));
    for (HWND window : m_disabled) EnableWindow(window, FALSE);
  }

  TForm& m_form;
  HFONT m_font = nullptr;
  bool m_registered = false;
  std::vector<HWND> m_disabled;
};

}  // namespace

namespace FormsBackend {

void RunModal(TForm& form) {
  TShownForm shown(form);
  shown.Create();
  shown.Run();
}

void CloseRequested(TForm& form) {
  // A close requested from a message sent by another thread leaves
  // GetMessage waiting; a posted message wakes it.
  if (HWND window = HandleOf(form)) PostMessageA(window, WM_NULL, 0, 0);
}

void ControlChanged(TControl& control) {
  if (control.Handle) Sync(control);
}

void ControlDestroyed(TControl& control) {
  if (HWND window = HandleOf(control)) {
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
    control.Handle = nullptr;
  }
}

}  // namespace FormsBackend
