/*
 * Records and answers forms on the thread that shows them. The constructor installs a callback
 * that notes a form's caption and visible texts, then clicks the wanted button. Shown() returns a
 * copy of the notes gathered so far.
 */
#include <mutex>

#include "support/DialogAnswer.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/host/FormUser.h"

namespace {

void NoteTexts(const TWinControl& parent, std::vector<std::string>& texts) {
  for (const TControl* control : parent.ControlsInTabOrder()) {
    // A hidden control is skipped together with everything inside it.
    if (!control->Visible()) continue;
    auto* edit = dynamic_cast<const TEdit*>(control);
    texts.push_back(edit ? edit->Text() : control->Caption());
    if (auto* container = dynamic_cast<const TWinControl*>(control)) NoteTexts(*container, texts);
  }
}

TButton* ButtonCaptioned(const TWinControl& parent, const std::string& caption) {
  for (TControl* control : parent.Controls()) {
    // Hidden controls are searched too, and the first match wins, depth first.
    if (auto* button = dynamic_cast<TButton*>(control); button && button->Caption() == caption) return button;
    if (auto* container = dynamic_cast<TWinControl*>(control))
      if (TButton* found = ButtonCaptioned(*container, caption)) return found;
  }
  return nullptr;
}

}  // namespace

struct TDialogAnswer::TImpl {
  std::vector<TShownDialog> Shown;
};

TDialogAnswer::TDialogAnswer(TAnswer answer) : m_impl(std::make_unique<TImpl>()) {
  SetFormUser([this, answer](TForm& form) {
    TShownDialog shown{form.Caption(), {}};
    NoteTexts(form, shown.Texts);
    m_impl->Shown.push_back(shown);
    if (answer == TAnswer::CloseBox) return;  // returning without closing is the close box
    // Without such a button the callback just returns, which counts as the close box.
    if (TButton* button = ButtonCaptioned(form, answer == TAnswer::Ok ? "OK" : "Cancel")) button->Click();
  });
}

// The callback captures this, so it must not outlive the object.
TDialogAnswer::~TDialogAnswer() { SetFormUser({}); }

std::vector<TShownDialog> TDialogAnswer::Shown() const { return m_impl->Shown; }

bool DialogsCanBeShown() { return true; }
