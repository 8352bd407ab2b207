// The real print dialog under Windows, pressed from a helper thread as a
// user would press it, and the report printed through it. Needs a display;
// with no printer installed the dialog cannot be shown at all, which is
// what the first test pins.
#include <windows.h>
#include <dlgs.h>
#include <winspool.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "support/ReportFixture.h"

namespace {

bool AnyPrinterInstalled() {
  DWORD needed = 0, count = 0;
  EnumPrintersA(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &count);
  return needed > 0;
}

// What the dialog showed when the helper found it.
struct TShown {
  int From = -1, To = -1;
  bool PagesEnabled = false, SelectionEnabled = true, PrintToFileVisible = true;
};

// Waits on another thread for this process's print dialog, reads what it
// shows, lets `press` fill it in, then closes it with `button`.
class TDialogPresser {
public:
  TDialogPresser(int button, std::function<void(HWND)> press = nullptr)
      : m_thread([this, button, press] { Run(button, press); }) {}
  ~TDialogPresser() { Join(); }
  // Waits for the press, or stops waiting for a dialog that never came.
  void Join() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  TShown Shown;
  std::atomic<bool> Found{false};

private:
  static BOOL CALLBACK TakeIfPrintDialog(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char cls[16] = {};
    GetClassNameA(window, cls, sizeof cls);
    if (process != GetCurrentProcessId() || std::string(cls) != "#32770" || !IsWindowVisible(window)) return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  static HWND FindDialog() {
    HWND found = nullptr;
    EnumWindows(TakeIfPrintDialog, reinterpret_cast<LPARAM>(&found));
    return found;
  }

  void Run(int button, const std::function<void(HWND)>& press) {
    HWND dialog = nullptr;
    for (int i = 0; i < 600 && !dialog && !m_stop; ++i) {  // up to a minute
      dialog = FindDialog();
      if (!dialog) Sleep(100);
    }
    if (!dialog) return;
    Found = true;
    Shown.From = GetDlgItemInt(dialog, edt1, nullptr, FALSE);
    Shown.To = GetDlgItemInt(dialog, edt2, nullptr, FALSE);
    Shown.PagesEnabled = IsWindowEnabled(GetDlgItem(dialog, rad3));
    Shown.SelectionEnabled = IsWindowEnabled(GetDlgItem(dialog, rad2));
    HWND toFile = GetDlgItem(dialog, chx1);
    Shown.PrintToFileVisible = toFile && IsWindowVisible(toFile);
    if (press) press(dialog);
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
  }

  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

void ChoosePages(HWND dialog, int from, int to) {
  SendMessageA(GetDlgItem(dialog, rad3), BM_CLICK, 0, 0);
  SetDlgItemInt(dialog, edt1, from, FALSE);
  SetDlgItemInt(dialog, edt2, to, FALSE);
}

class PrintDialogTest : public ReportFixture {
protected:
  void SetUp() override {
    ReportFixture::SetUp();
    UsePlatformDialog = true;  // the real dialog
    if (AnyPrinterInstalled() != NeedsPrinter()) GTEST_SKIP() << (NeedsPrinter() ? "no printer installed" : "a printer is installed");
  }
  virtual bool NeedsPrinter() const { return true; }
  TPrintDialog Dialog{nullptr};
  void OfferPages(int pages) {
    Dialog.Options = poPageNums;
    Dialog.MinPage = Dialog.FromPage = 1;
    Dialog.MaxPage = Dialog.ToPage = pages;
  }
};

class NoPrinterTest : public PrintDialogTest {
protected:
  bool NeedsPrinter() const override { return false; }
};

// The dialog reports the missing printer (Windows), or shows without a
// printer to choose (Wine, given a display: the helper cancels it), or
// closes at once; printing without a dialog raises the printer error.
TEST_F(NoPrinterTest, NothingCanBePrinted) {
  OfferPages(2);
  {
    TDialogPresser presser(IDCANCEL);
    try {
      EXPECT_FALSE(Dialog.Execute());
    } catch (const EPrinter& error) {
      EXPECT_STREQ(error.what(), "There is no default printer currently selected");
    }
  }
  UsePlatformPrinter = true;
  try {
    ::Printer()->BeginDoc();
    ADD_FAILURE() << "no error raised";
  } catch (const EPrinter& error) {
    EXPECT_STREQ(error.what(), "There is no default printer currently selected");
  }
}

TEST_F(PrintDialogTest, OffersThePageRangeAloneAndReturnsTheChosenPages) {
  OfferPages(3);
  TDialogPresser presser(IDOK, [](HWND dialog) { ChoosePages(dialog, 2, 3); });
  const bool confirmed = Dialog.Execute();
  presser.Join();
  ASSERT_TRUE(presser.Found);
  EXPECT_EQ(presser.Shown.From, 1);
  EXPECT_EQ(presser.Shown.To, 3);
  EXPECT_TRUE(presser.Shown.PagesEnabled);
  EXPECT_FALSE(presser.Shown.SelectionEnabled);
  EXPECT_FALSE(presser.Shown.PrintToFileVisible);
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(Dialog.PrintRange, TPrintRange::prPageNums);
  EXPECT_EQ(Dialog.FromPage, 2);
  EXPECT_EQ(Dialog.ToPage, 3);
}

TEST_F(PrintDialogTest, CancelReturnsFalse) {
  OfferPages(1);
  TDialogPresser presser(IDCANCEL);
  EXPECT_FALSE(Dialog.Execute());
  presser.Join();
  EXPECT_TRUE(presser.Found);
}

// Leaves a two-page job on the default printer for the script around this
// test to read back.
TEST_F(PrintDialogTest, PrintsTheReportOnTheChosenPrinter) {
  UsePlatformPrinter = true;
  for (int i = 0; i < 51; ++i) Select(i, 1.0 + i / 8.0);
  SetRate(154, 1.25, false);
  SetBasis(154);
  TDialogPresser presser(IDOK);
  Form.PrintRateReport();
  presser.Join();
  EXPECT_TRUE(presser.Found);
}

}  // namespace
