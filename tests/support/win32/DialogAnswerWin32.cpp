/*
 * Answers forms from a second thread, which polls for a visible form of this process, records its
 * texts and presses the button. Shown is shared with the test's thread under Lock, and Stop ends
 * the polling.
 */
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "support/DialogAnswer.h"
#include "support/win32/DialogWindows.h"

struct TDialogAnswer::TImpl {
  mutable std::mutex Lock;
  std::vector<TShownDialog> Shown;
  std::atomic<bool> Stop{false};
  std::thread Presser;
};

TDialogAnswer::TDialogAnswer(TAnswer answer) : m_impl(std::make_unique<TImpl>()) {
  TImpl& impl = *m_impl;
  impl.Presser = std::thread([&impl, answer] {
    while (!impl.Stop) {
      HWND form = FindShownForm();
      if (!form) {
        Sleep(5);
        continue;
      }
      TShownDialog shown{WindowText(form), {}};
      for (HWND child : ChildWindows(form))
        if (IsWindowVisible(child)) shown.Texts.push_back(WindowText(child));
      {
        // Recorded before the answer, so the entry is there once the form has closed.
        std::lock_guard<std::mutex> hold(impl.Lock);
        impl.Shown.push_back(shown);
      }
      // The wait after the answer keeps one form from being recorded twice.
      if (answer == TAnswer::CloseBox)
        PostMessageA(form, WM_SYSCOMMAND, SC_CLOSE, 0);
      else if (HWND button = ChildCaptioned(form, answer == TAnswer::Ok ? "OK" : "Cancel"))
        SendMessageA(button, BM_CLICK, 0, 0);
      while (!impl.Stop && IsWindow(form)) Sleep(5);
    }
  });
}

TDialogAnswer::~TDialogAnswer() {
  // Stop must come before join, or the loop would never end.
  m_impl->Stop = true;
  m_impl->Presser.join();
}

std::vector<TShownDialog> TDialogAnswer::Shown() const {
  std::lock_guard<std::mutex> hold(m_impl->Lock);
  return m_impl->Shown;
}

bool DialogsCanBeShown() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}
