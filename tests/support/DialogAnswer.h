// Answers the options dialogs shown while it lives, as a person at the
// screen would: notes what each dialog shows, then presses one button. On
// the host it is the forms' user; on Windows a thread that finds the
// dialog's windows and sends them real messages.
#ifndef TARVOPALM_TESTS_DIALOGANSWER_H
#define TARVOPALM_TESTS_DIALOGANSWER_H

#include <memory>
#include <string>
#include <vector>

enum class TAnswer { Ok, Cancel, CloseBox };

struct TShownDialog {
  std::string Caption;
  // The captions and edit texts of the visible controls, in stacking order.
  std::vector<std::string> Texts;
};

class TDialogAnswer {
public:
  explicit TDialogAnswer(TAnswer answer);
  ~TDialogAnswer();
  TDialogAnswer(const TDialogAnswer&) = delete;
  TDialogAnswer& operator=(const TDialogAnswer&) = delete;

  // The dialogs answered so far, in order.
  std::vector<TShownDialog> Shown() const;

  struct TImpl;

private:
  std::unique_ptr<TImpl> m_impl;
};

// False where a dialog cannot be shown (Windows without a display).
bool DialogsCanBeShown();

#endif
