// read_window TITLE [TEXT]: prints what a user reads in the visible window
// of any program whose title begins with TITLE: each visible control, in
// the order Tab goes, as its class and its text (a rich edit's text, a
// list view's items), one line of the text a line. A label whose text
// needs more room than the label has, measured in the dialog font (MS
// Shell Dlg, 8 points: that of the installer's pages and message boxes;
// a label in a larger font is measured too small), is marked "cut off".
// With TEXT it first waits up to two minutes until a visible control of
// such a window reads TEXT (without the "&" of an access key), so that a
// wizard has come to that page. Exit status 0; 1 when no such window or
// TEXT came; 2 when a label's text is cut off; 64 for a usage error.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/win32/DialogWindows.h"

namespace {

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &text[0], size, nullptr, nullptr);
  return text;
}

// The text of a control of another program (WM_GETTEXT crosses processes;
// GetWindowText would give only what a caption holds).
std::wstring ControlText(HWND control) {
  const LRESULT length = SendMessageW(control, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const LRESULT got = SendMessageW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]));
  text.resize(static_cast<std::size_t>(got));
  return text;
}

// The items of a list view of another program: the list view writes each
// into memory of its own process, where the question is put and the
// answer read.
std::vector<std::wstring> ListItems(HWND list) {
  std::vector<std::wstring> items;
  DWORD processId = 0;
  GetWindowThreadProcessId(list, &processId);
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
  if (!process) return items;
  constexpr int Room = 1024;
  const SIZE_T size = sizeof(LVITEMW) + Room * sizeof(wchar_t);
  auto* remote = static_cast<char*>(VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE));
  if (remote) {
    const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int index = 0; index < count; ++index) {
      LVITEMW item = {};
      item.iSubItem = 0;
      item.pszText = reinterpret_cast<wchar_t*>(remote + sizeof(LVITEMW));
      item.cchTextMax = Room;
      wchar_t text[Room] = {};
      SIZE_T moved = 0;
      if (!WriteProcessMemory(process, remote, &item, sizeof item, &moved)) break;
      const LRESULT length = SendMessageW(list, LVM_GETITEMTEXTW, index, reinterpret_cast<LPARAM>(remote));
      if (!ReadProcessMemory(process, remote + sizeof(LVITEMW), text, sizeof text, &moved)) break;
      items.emplace_back(text, static_cast<std::size_t>(length < Room ? length : Room - 1));
    }
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  }
  CloseHandle(process);
  return items;
}

// Whether a label shows all of its text: wrapped at its width in the
// dialog font, the text takes no more than the label's height, and no word
// is wider than the label. Labels that end in an ellipsis or do not wrap
// show a part of a long text by design.
bool LabelShowsAll(HWND label, const std::wstring& text) {
  const LONG style = GetWindowLongW(label, GWL_STYLE);
  const LONG type = style & SS_TYPEMASK;
  if ((style & SS_ELLIPSISMASK) || (type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT)) return true;
  RECT room = {};
  GetClientRect(label, &room);
  HDC dc = GetDC(label);
  HFONT font = CreateFontW(-MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH, L"MS Shell Dlg");
  HGDIOBJ previous = SelectObject(dc, font);
  RECT needed = {0, 0, room.right, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed,
            DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | (style & SS_NOPREFIX ? DT_NOPREFIX : 0));
  SelectObject(dc, previous);
  DeleteObject(font);
  ReleaseDC(label, dc);
  return needed.bottom <= room.bottom && needed.right <= room.right;
}

struct TControl {
  std::string Class;
  std::vector<std::wstring> Lines;
  bool CutOff = false;
};

void AddLines(TControl& control, const std::wstring& text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(L"\r\n", start);
    if (end == std::wstring::npos) end = text.size();
    control.Lines.push_back(text.substr(start, end - start));
    if (end + 1 < text.size() && text[end] == L'\r' && text[end + 1] == L'\n') ++end;
    start = end + 1;
  }
}

std::vector<TControl> Read(HWND window) {
  std::vector<TControl> controls;
  for (HWND child : ChildWindows(window)) {
    if (!IsWindowVisible(child)) continue;
    TControl control{ClassOf(child), {}, false};
    const LONG type = GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK;
    if (control.Class == "SysListView32") {
      control.Lines = ListItems(child);
    } else if (control.Class == "Static" && (type == SS_ICON || type == SS_BITMAP)) {
      continue;  // its text names a resource
    } else {
      const std::wstring text = ControlText(child);
      if (text.empty()) continue;
      AddLines(control, text);
      control.CutOff = control.Class == "Static" && !LabelShowsAll(child, text);
    }
    controls.push_back(control);
  }
  return controls;
}

bool Reads(const std::vector<TControl>& controls, const std::string& text) {
  for (const TControl& control : controls) {
    std::wstring whole;
    for (const std::wstring& line : control.Lines) whole += (whole.empty() ? L"" : L"\n") + line;
    if (WithoutAccessKey(Utf8(whole)) == text) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: read_window TITLE [TEXT]\n");
    return 64;
  }
  const std::string title = argv[1];
  HWND window = nullptr;
  std::vector<TControl> controls;
  const bool came = WaitUntil(
      [&] {
        for (HWND candidate : VisibleWindowsTitled(title)) {
          window = candidate;
          controls = Read(candidate);
          if (argc == 2 || Reads(controls, argv[2])) return true;
        }
        Sleep(100);
        return false;
      },
      120000);
  if (!came) {
    if (!window) {
      std::fprintf(stderr, "read_window: no window \"%s\"\n", title.c_str());
    } else {
      std::fprintf(stderr, "read_window: no control reads \"%s\" in \"%s\"; it reads:\n", argv[2], title.c_str());
    }
  }
  int status = came ? 0 : 1;
  FILE* out = came ? stdout : stderr;
  for (const TControl& control : controls) {
    std::fprintf(out, "%s%s:\n", control.Class.c_str(), control.CutOff ? " (cut off)" : "");
    for (const std::wstring& line : control.Lines) std::fprintf(out, "  %s\n", Utf8(line).c_str());
    if (control.CutOff && status == 0) status = 2;
  }
  return status;
}
