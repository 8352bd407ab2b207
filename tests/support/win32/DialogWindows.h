// Finding a shown form's windows from another thread of the process, and
// another program's windows by their title.
#ifndef TARVOPALM_TESTS_DIALOGWINDOWS_H
#define TARVOPALM_TESTS_DIALOGWINDOWS_H

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

inline std::string WindowText(HWND window) {
  char text[256] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

inline std::string ClassOf(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

// The direct children, in stacking order (the order Tab goes).
inline std::vector<HWND> DirectChildren(HWND parent) {
  std::vector<HWND> children;
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    children.push_back(child);
  return children;
}

// Every window below parent, each followed by its own children.
inline std::vector<HWND> ChildWindows(HWND parent) {
  std::vector<HWND> all;
  for (HWND child : DirectChildren(parent)) {
    all.push_back(child);
    for (HWND below : ChildWindows(child)) all.push_back(below);
  }
  return all;
}

inline HWND ChildCaptioned(HWND parent, const std::string& caption) {
  for (HWND child : ChildWindows(parent))
    if (WindowText(child) == caption) return child;
  return nullptr;
}

// A caption as it reads, without the "&" that marks its access key.
inline std::string WithoutAccessKey(const std::string& caption) {
  std::string plain;
  for (char c : caption)
    if (c != '&') plain += c;
  return plain;
}

struct TTitleSearch {
  std::string Title;
  std::vector<HWND> Windows;
};

inline BOOL CALLBACK NoteTitled(HWND window, LPARAM search) {
  auto* found = reinterpret_cast<TTitleSearch*>(search);
  if (IsWindowVisible(window) && WindowText(window).compare(0, found->Title.size(), found->Title) == 0)
    found->Windows.push_back(window);
  return TRUE;
}

// The visible top-level windows of any program whose title begins with
// title (a wizard adds the page's name).
inline std::vector<HWND> VisibleWindowsTitled(const std::string& title) {
  TTitleSearch search{title, {}};
  EnumWindows(NoteTitled, reinterpret_cast<LPARAM>(&search));
  return search.Windows;
}

inline BOOL CALLBACK NoteShownForm(HWND window, LPARAM found) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != GetCurrentProcessId() || !IsWindowVisible(window) || ClassOf(window) != "TForm") return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

// The visible form of this process that is shown now, or null.
inline HWND FindShownForm() {
  HWND found = nullptr;
  EnumWindows(NoteShownForm, reinterpret_cast<LPARAM>(&found));
  return found;
}

// Waits for a condition that another thread brings about; false when it
// does not hold within the time.
inline bool WaitUntil(const std::function<bool()>& condition, DWORD milliseconds = 10000) {
  const DWORD start = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - start > milliseconds) return false;
    Sleep(5);
  }
  return true;
}

#endif
