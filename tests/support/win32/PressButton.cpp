// press_button TITLE BUTTON: presses BUTTON (its caption without the "&"
// of its access key) in a visible window whose title begins with TITLE (a
// wizard adds the page's name) of any program, as
// a user would click it: waits up to two minutes until such a window has
// that button visible and enabled, then clicks it until the click has
// taken: the button is gone, hidden, disabled or captioned otherwise, or
// its window reads otherwise (a wizard's next page with a button of the
// same caption; a click that comes while the program is still setting up
// the page is lost). Exit status 0 once clicked, 1 when no such button came or no
// click took (the visible windows titled TITLE and their buttons are
// printed), 64 for a usage error.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/win32/DialogWindows.h"

namespace {

bool Pressable(HWND button, const std::string& caption) {
  return IsWindow(button) && IsWindowVisible(button) && IsWindowEnabled(button) &&
         WithoutAccessKey(WindowText(button)) == caption;
}

HWND FindButton(const std::string& title, const std::string& caption) {
  for (HWND window : VisibleWindowsTitled(title))
    for (HWND child : ChildWindows(window))
      if (ClassOf(child) == "Button" && Pressable(child, caption)) return child;
  return nullptr;
}

// What the visible controls of button's window read, to see a page change.
std::string Reading(HWND button) {
  std::string reading;
  for (HWND child : ChildWindows(GetAncestor(button, GA_ROOT)))
    if (IsWindowVisible(child)) reading += WindowText(child) + '\n';
  return reading;
}

void PrintButtons(const std::string& title) {
  for (HWND window : VisibleWindowsTitled(title))
    for (HWND child : ChildWindows(window))
      if (ClassOf(child) == "Button" && IsWindowVisible(child))
        std::fprintf(stderr, "  button \"%s\"%s\n", WindowText(child).c_str(), IsWindowEnabled(child) ? "" : " (disabled)");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: press_button TITLE BUTTON\n");
    return 64;
  }
  const std::string title = argv[1], caption = argv[2];
  HWND button = nullptr;
  if (!WaitUntil([&] { return (button = FindButton(title, caption)) != nullptr; }, 120000)) {
    std::fprintf(stderr, "press_button: no button \"%s\" in a window \"%s\"\n", caption.c_str(), title.c_str());
    PrintButtons(title);
    return 1;
  }
  const std::string before = Reading(button);
  for (int tries = 0; tries < 20; ++tries) {
    // What a click tells the button's window, posted: a click that opens a
    // modal box of the program must not wait for that box here. (BM_CLICK
    // would move the focus first, and a page that takes it back to one of
    // its own controls loses the click.)
    PostMessageA(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
    if (WaitUntil([&] { return !Pressable(button, caption) || Reading(button) != before; }, 5000)) return 0;
  }
  std::fprintf(stderr, "press_button: \"%s\" in \"%s\" stays as it was after 20 clicks\n", caption.c_str(), title.c_str());
  PrintButtons(title);
  return 1;
}
