/*
 * Sends each message box to the backend's real box or, once AnswerMessageBoxesWith has set the
 * state shared here, to written output with a preset answer.
 */
#include "platform/vcl/Dialogs.h"

#include "platform/vcl/DialogsBackend.h"

namespace {

bool Unattended = false;
TMsgAnswer UnattendedAnswer = TMsgAnswer::No;

}  // namespace

TMsgAnswer ShowMessageBox(const std::string& caption, const std::string& text, TMsgIcon icon,
                          TMsgButtons buttons) {
  if (!Unattended) return DialogsBackend::Show(caption, text, icon, buttons);
  // An OK box offers no choice, so the preset answer is neither used nor written.
  if (buttons == TMsgButtons::Ok) {
    DialogsBackend::Write(caption, text);
    return TMsgAnswer::Ok;
  }
  DialogsBackend::Write(caption, text + (UnattendedAnswer == TMsgAnswer::Yes ? "answered Yes" : "answered No"));
  return UnattendedAnswer;
}

void AnswerMessageBoxesWith(TMsgAnswer answer) {
  Unattended = true;
  UnattendedAnswer = answer;
}
