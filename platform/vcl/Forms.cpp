/*
 * Keeps the state of forms and controls and runs their events, while the backend does the showing.
 * A setter stores the new value, tells the backend through Changed and then runs the event, so
 * handlers see the new state. Parents hold plain pointers to their children: a control enters its
 * parent's list when constructed and leaves it when destroyed. ShowModal hands the form to the
 * backend's loop, which Close wakes.
 */
#include "platform/vcl/Forms.h"

#include <algorithm>

#include "platform/vcl/FormsBackend.h"

TControl::TControl(TComponent* owner, TWinControl* parent) : TComponent(owner), m_parent(parent) {
  if (m_parent) m_parent->m_controls.push_back(this);
}

// The parent must still be alive here, because its list is edited. The derived parts of the
// control are already gone, so the backend can use it only as a TControl.
TControl::~TControl() {
  FormsBackend::ControlDestroyed(*this);
  if (m_parent) {
    auto& siblings = m_parent->m_controls;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

void TControl::SetBounds(int left, int top, int width, int height) {
  m_left = left;
  m_top = top;
  m_width = width;
  m_height = height;
  Changed();
}

void TControl::SetVisible(bool visible) {
  if (m_visible == visible) return;
  m_visible = visible;
  Changed();
}

void TControl::SetEnabled(bool enabled) {
  if (m_enabled == enabled) return;
  m_enabled = enabled;
  Changed();
}

void TControl::SetCaption(const std::string& caption) {
  m_caption = caption;
  Changed();
}

TForm* TControl::ParentForm() {
  TControl* control = this;
  while (control->m_parent) control = control->m_parent;
  // Null when the topmost control is not a form.
  return dynamic_cast<TForm*>(control);
}

void TControl::Changed() { FormsBackend::ControlChanged(*this); }

// Children A, B, C, D with tab orders -1, 2, -1, 0 give places 1 and 3 and stops B, D. Sorted, the
// stops are D, B, so the result is A, D, C, B. Equal tab orders stay in creation order.
std::vector<TControl*> TWinControl::ControlsInTabOrder() const {
  std::vector<TControl*> ordered = m_controls;
  std::vector<std::size_t> places;
  std::vector<TControl*> stops;
  for (std::size_t i = 0; i < ordered.size(); ++i)
    if (ordered[i]->TabOrder >= 0) {
      places.push_back(i);
      stops.push_back(ordered[i]);
    }
  std::stable_sort(stops.begin(), stops.end(),
                   [](const TControl* a, const TControl* b) { return a->TabOrder < b->TabOrder; });
  for (std::size_t i = 0; i < places.size(); ++i) ordered[places[i]] = stops[i];
  return ordered;
}

// Searches a child's own children before the next sibling, so with duplicate names the first in
// that order wins.
TControl* TWinControl::FindControl(const std::string& name) const {
  for (TControl* control : m_controls) {
    if (control->Name == name) return control;
    if (auto* container = dynamic_cast<TWinControl*>(control))
      if (TControl* found = container->FindControl(name)) return found;
  }
  return nullptr;
}

void TButton::Click() {
  if (OnClick) OnClick(this);
}

void TCheckBox::SetChecked(bool checked) {
  // Also ends the recursion when a handler sets the same state again.
  if (m_checked == checked) return;
  m_checked = checked;
  Changed();
  if (OnClick) OnClick(this);
}

void TEdit::SetText(const std::string& text) {
  m_text = text;
  Changed();
  if (OnChange) OnChange(this);
}

void TEdit::SetTextFromUser(const std::string& text) {
  m_text = text;
  if (OnChange) OnChange(this);
}

// MaxLength counts bytes of the string, not characters.
std::string TEdit::Limited(const std::string& text) const {
  if (MaxLength > 0 && text.size() > (std::size_t)MaxLength) return text.substr(0, MaxLength);
  return text;
}

void TEdit::TypeText(const std::string& text) {
  const std::string typed = Limited(m_text + text);
  // With MaxLength 5, typing "xyz" after "abc" gives "abcxy"; typing more then changes nothing and
  // runs no event.
  if (typed == m_text) return;
  SetText(typed);
}

void TEdit::ReplaceText(const std::string& text) { SetText(Limited(text)); }

TForm::TForm(TComponent* owner) : TWinControl(owner, nullptr) {}

TForm::~TForm() = default;

int TForm::ShowModal() {
  // The destructor clears the flag even when RunModal throws, so a form that could not be shown
  // does not stay marked as showing.
  struct TShowing {
    bool& Flag;
    ~TShowing() { Flag = false; }
  } showing{m_showing};
  m_showing = true;
  // Forgets a Close from before this showing, which would otherwise look like a request to end it.
  m_closeRequested = false;
  FormsBackend::RunModal(*this);
  return 0;
}

void TForm::Close() {
  m_closeRequested = true;
  if (m_showing) FormsBackend::CloseRequested(*this);
}

TButton* TForm::CancelButton() {
  std::vector<TControl*> pending(Controls().begin(), Controls().end());
  while (!pending.empty()) {
    // Takes from the back, so of several Cancel buttons among the form's direct children the last
    // created is found first.
    TControl* control = pending.back();
    pending.pop_back();
    if (auto* button = dynamic_cast<TButton*>(control); button && button->Cancel) return button;
    if (auto* container = dynamic_cast<TWinControl*>(control))
      pending.insert(pending.end(), container->Controls().begin(), container->Controls().end());
  }
  return nullptr;
}
