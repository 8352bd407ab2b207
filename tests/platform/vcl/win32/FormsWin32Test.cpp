// The options dialog as real windows: shown by CfgConduit on the test's
// thread, inspected and driven from a helper thread with real messages.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "conduit/ConduitEntry.h"
#include "conduit/Settings.h"
#include "support/DialogAnswer.h"
#include "support/win32/DialogWindows.h"
#include "support/RegistryFixture.h"

namespace {

// Shows the modal options dialog and checks its layout, focus order, saving and cancelling.
// WithDialog calls CfgConduit on the test's thread, which stays busy there until the dialog
// closes; meanwhile a helper thread finds the form and runs the test's callback on it. The
// callbacks work through window messages and window queries and end by closing the dialog, and the
// global settings are compared after the helper has been joined. The expected tables follow the
// order in which DirectChildren returns the windows, so a position in a table also serves to pick
// a window.
const char* const OptionsCaption = "TarvoPalm 3.02 Conduit Options";

// Width and height are those of the whole window, not of its client area. A control can be a tab
// stop while hidden, as the proxy edit is, so the two flags are compared separately.
struct TExpected {
  const char* text;
  const char* className;
  int left, top, width, height;
  bool visible, tabStop;
};

// Positions relative to the parent's client area: the form's for the
// buttons and the group box, the group box's for its controls.
const TExpected FormChildren[] = {
    {"OK", "Button", 112, 200, 65, 25, true, false},
    {"Cancel", "Button", 184, 200, 65, 25, true, false},
    {"Apply", "Button", 256, 200, 65, 25, true, false},
    {"Internet Options", "Button", 16, 8, 305, 177, true, false},
};
// The state before any click: just the first check box is visible. The click test takes the proxy,
// port, user and password edits from positions 2, 4, 7 and 9, so a change of order here must be
// made there too.
const TExpected GroupChildren[] = {
    {"Use HTTP Proxy", "Button", 16, 16, 113, 17, true, true},
    {"Proxy:", "Static", 12, 44, 29, 13, false, false},
    {"proxy", "Edit", 48, 40, 137, 21, false, true},
    {"Port:", "Static", 195, 44, 22, 13, false, false},
    {"8080", "Edit", 224, 40, 49, 21, false, true},
    {"Proxy Authorization", "Button", 16, 72, 113, 17, false, true},
    {"Username:", "Static", 14, 104, 51, 13, false, false},
    {"", "Edit", 72, 100, 89, 21, false, true},
    {"Password:", "Static", 16, 136, 49, 13, false, false},
    {"", "Edit", 72, 132, 89, 21, false, true},
};

// A RECT has the layout of two POINTs, so mapping 2 points converts both corners at once and
// leaves width and height as they were.
RECT RectInParent(HWND window) {
  RECT rect;
  GetWindowRect(window, &rect);
  MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// Windows treats window class names as case-insensitive, so "BUTTON" and "Button" name the same
// class.
bool SameClass(const std::string& a, const std::string& b) { return _stricmp(a.c_str(), b.c_str()) == 0; }

// A wrong count ends this function before the loop can index past either list. It does not end the
// caller, which has to check the size itself before it uses an index.
void ExpectWindows(const std::vector<HWND>& windows, const TExpected* expected, std::size_t count) {
  ASSERT_EQ(windows.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    const TExpected& e = expected[i];
    SCOPED_TRACE(testing::Message() << "window " << i << " \"" << e.text << '"');
    HWND window = windows[i];
    EXPECT_EQ(WindowText(window), e.text);
    EXPECT_TRUE(SameClass(ClassOf(window), e.className)) << ClassOf(window);
    const RECT rect = RectInParent(window);
    EXPECT_EQ(rect.left, e.left);
    EXPECT_EQ(rect.top, e.top);
    EXPECT_EQ(rect.right - rect.left, e.width);
    EXPECT_EQ(rect.bottom - rect.top, e.height);
    EXPECT_EQ(IsWindowVisible(window) != FALSE, e.visible);
    EXPECT_EQ((GetWindowLongA(window, GWL_STYLE) & WS_TABSTOP) != 0, e.tabStop);
    LOGFONTA font{};
    // WM_GETFONT gives null for a control that was never given a font. GetObjectA then fills in
    // nothing, and the zeroed LOGFONTA makes the checks below fail instead of comparing garbage. A
    // negative height is the em height in pixels: 8 pt at 96 dpi is 8 * 96 / 72 = 10.67, rounded
    // to 11.
    GetObjectA(reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -11);
    EXPECT_STREQ(font.lfFaceName, "MS Sans Serif");
  }
}

// GetFocus would answer for the helper thread's own queue, so the dialog thread's state is asked
// for instead. The call needs cbSize set beforehand; if it fails, the result is null.
HWND FocusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
  return info.hwndFocus;
}

// Posted, not sent, so that the keys pass through the dialog thread's message loop; a sent key
// would go straight to the window procedure. In the key-up's 0xC0000001, bits 30 and 31 say that
// the key was down and is being released, and the low word is a repeat count of 1. The effect
// comes later, so callers wait for it.
void PressKey(HWND window, WPARAM key) {
  PostMessageA(window, WM_KEYDOWN, key, 1);
  PostMessageA(window, WM_KEYUP, key, 0xC0000001);
}

class DialogWindowsTest : public RegistryTest {
protected:
  DialogWindowsTest() : RegistryTest({{TRoot::LocalMachine, "\\Software\\Quenlis\\TarvoPalm"}}) {}
  void SetUp() override {
    // The skip leaves SetUp at once, yet GoogleTest still calls TearDown, so TearDown must also
    // work when the two calls below have not run.
    if (!DialogsCanBeShown()) GTEST_SKIP() << "DISPLAY is not set: the dialog's windows cannot be shown";
    RegistryTest::SetUp();
    ResetSettings();
  }
  void TearDown() override {
    ResetSettings();
    RegistryTest::TearDown();
  }

  // Shows the dialog through CfgConduit while user works on its windows
  // from another thread; the user must close the dialog. Whatever user
  // does, the dialog is closed with the close box at the end, so that a
  // failed check cannot leave the test waiting.
  void WithDialog(const std::function<void(HWND form)>& user) {
    std::thread helper([&] {
      HWND form = nullptr;
      if (!WaitUntil([&] { return (form = FindShownForm()) != nullptr; })) {
        ADD_FAILURE() << "the dialog was not shown";
        return;
      }
      // An ASSERT that fails inside user returns from user alone, so the wait and the forced close
      // below are still reached.
      user(form);
      if (!WaitUntil([&] { return !IsWindow(form); }, 3000)) {
        PostMessageA(form, WM_SYSCOMMAND, SC_CLOSE, 0);
        ADD_FAILURE() << "the dialog stayed open";
      }
    });
    EXPECT_EQ(CfgConduit(0, nullptr, nullptr), 0);
    helper.join();
  }
};

TEST_F(DialogWindowsTest, LayoutCaptionsAndFontAreAsDesigned) {
  WithDialog([](HWND form) {
    EXPECT_EQ(WindowText(form), OptionsCaption);
    const LONG style = GetWindowLongA(form, GWL_STYLE);
    EXPECT_TRUE(style & WS_CAPTION);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME | WS_CHILD));
    EXPECT_EQ(GetWindow(form, GW_OWNER), nullptr);
    RECT outer, client;
    GetWindowRect(form, &outer);
    GetClientRect(form, &client);
    // The position is taken from the outer window but the size from the client area, which does
    // not depend on how thick the frame and caption are.
    EXPECT_EQ(outer.left, 239);
    EXPECT_EQ(outer.top, 182);
    EXPECT_EQ(client.right, 337);
    EXPECT_EQ(client.bottom, 235);

    const std::vector<HWND> buttons = DirectChildren(form);
    ExpectWindows(buttons, FormChildren, std::size(FormChildren));
    if (buttons.size() == std::size(FormChildren)) {
      EXPECT_FALSE(IsWindowEnabled(buttons[2]));  // Apply
      ExpectWindows(DirectChildren(buttons[3]), GroupChildren, std::size(GroupChildren));
    }
    PostMessageA(form, WM_SYSCOMMAND, SC_CLOSE, 0);
  });
}

TEST_F(DialogWindowsTest, ClicksShowControlsTabFollowsTheOrderAndOkSaves) {
  WithDialog([](HWND form) {
    HWND useProxy = ChildCaptioned(form, "Use HTTP Proxy");
    HWND authorize = ChildCaptioned(form, "Proxy Authorization");
    ASSERT_TRUE(useProxy && authorize);
    HWND group = GetParent(useProxy);
    const std::vector<HWND> inGroup = DirectChildren(group);
    ASSERT_EQ(inGroup.size(), std::size(GroupChildren));
    HWND proxy = inGroup[2], port = inGroup[4], user = inGroup[7], password = inGroup[9];

    // SendMessageA returns once the dialog's thread has handled the click, so the check state and
    // visibility can be read without waiting.
    SendMessageA(useProxy, BM_CLICK, 0, 0);
    EXPECT_EQ(SendMessageA(useProxy, BM_GETCHECK, 0, 0), BST_CHECKED);
    for (HWND shown : {inGroup[1], proxy, inGroup[3], port, authorize}) EXPECT_TRUE(IsWindowVisible(shown));
    for (HWND hidden : {inGroup[6], user, inGroup[8], password}) EXPECT_FALSE(IsWindowVisible(hidden));
    EXPECT_TRUE(IsWindowEnabled(ChildCaptioned(form, "Apply")));
    SendMessageA(authorize, BM_CLICK, 0, 0);
    for (HWND shown : {user, password}) EXPECT_TRUE(IsWindowVisible(shown));

    // Tab goes through the edits and check boxes in the designed order and
    // passes over the buttons; a click left the focus on what it clicked.
    EXPECT_TRUE(WaitUntil([&] { return FocusOf(form) == authorize; }));
    // Starting from authorize, six Tabs visit each visible tab stop once and wrap round to
    // authorize again. Each step waits for the focus, as the next key is posted to whichever
    // window holds it.
    for (HWND next : {user, password, useProxy, proxy, port, authorize}) {
      PressKey(FocusOf(form), VK_TAB);
      EXPECT_TRUE(WaitUntil([&] { return FocusOf(form) == next; })) << WindowText(next);
    }

    // Edits: what a user's typing leaves in them reaches the settings.
    EXPECT_TRUE(GetWindowLongA(password, GWL_STYLE) & ES_PASSWORD);
    EXPECT_EQ(SendMessageA(password, EM_GETPASSWORDCHAR, 0, 0), '*');
    // Seventeen characters are typed and sixteen stay: the final "g" is refused. They go in as
    // WM_CHAR because an edit's length limit applies to typing, not to WM_SETTEXT.
    for (char c : std::string("0123456789abcdefg")) SendMessageA(password, WM_CHAR, c, 1);
    EXPECT_EQ(WindowText(password), "0123456789abcdef");
    SendMessageA(proxy, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("proxy.local"));
    SendMessageA(port, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("3128"));
    SendMessageA(user, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("alice"));
    SendMessageA(ChildCaptioned(form, "OK"), BM_CLICK, 0, 0);
  });
  EXPECT_TRUE(Use_Proxy);
  EXPECT_EQ(Proxy, "proxy.local");
  EXPECT_EQ(Port, 3128);
  EXPECT_TRUE(Proxy_Authorize);
  EXPECT_EQ(UserName, "alice");
  EXPECT_EQ(Password, "0123456789abcdef");

  // Saved to the registry.
  ResetSettings();
  // The reset has just cleared the values in memory, so what is compared next can come only from
  // the registry.
  LoadSettings();
  EXPECT_EQ(Proxy, "proxy.local");
  EXPECT_EQ(Port, 3128);
  EXPECT_EQ(Password, "0123456789abcdef");
}

TEST_F(DialogWindowsTest, EscAndTheCloseBoxCancel) {
  struct Case {
    const char* what;
    std::function<void(HWND form, HWND focus)> close;
  };
  const Case cases[] = {
      {"Esc", [](HWND, HWND focus) { PressKey(focus, VK_ESCAPE); }},
      {"close box", [](HWND form, HWND) { PostMessageA(form, WM_SYSCOMMAND, SC_CLOSE, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WithDialog([&](HWND form) {
      HWND useProxy = ChildCaptioned(form, "Use HTTP Proxy");
      // Changes a setting in the dialog first; without that, a cancel that wrongly saved would
      // look the same as a correct one.
      SendMessageA(useProxy, BM_CLICK, 0, 0);
      EXPECT_TRUE(WaitUntil([&] { return FocusOf(form) == useProxy; }));
      c.close(form, useProxy);
    });
    EXPECT_FALSE(Use_Proxy);
    LoadSettings();
    EXPECT_FALSE(Use_Proxy);  // nothing was saved
  }
}

}  // namespace
