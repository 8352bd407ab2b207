// Forms and controls. The objects hold the state and the events; a backend
// realises a shown form (real windows on win32, a test's "user" on host).
//
// Two kinds of change reach a control: a change made by code (SetChecked,
// SetText, SetVisible, ...), which the backend shows, and a change made by
// the user (Click, SetTextFromUser, TypeText), which the backend reports.
// Both run the same events.
#ifndef TARVOPALM_VCL_FORMS_H
#define TARVOPALM_VCL_FORMS_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vcl/Classes.h"

class TWinControl;
class TForm;

struct TFontSpec {
  std::string Name = "MS Sans Serif";
  int Height = 11;  // character height in pixels: 8 point at 96 dots per inch
};

class TControl : public TComponent {
public:
  TControl(TComponent* owner, TWinControl* parent);
  ~TControl() override;

  // Position relative to the parent's client area; a form's is on the
  // desktop, and a form's Width and Height are those of its client area.
  void SetBounds(int left, int top, int width, int height);
  int Left() const { return m_left; }
  int Top() const { return m_top; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }

  bool Visible() const { return m_visible; }
  void SetVisible(bool visible);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }

  bool Enabled() const { return m_enabled; }
  void SetEnabled(bool enabled);

  const std::string& Caption() const { return m_caption; }
  void SetCaption(const std::string& caption);

  TWinControl* Parent() const { return m_parent; }
  // The form this control stands on.
  TForm* ParentForm();

  // Tab order among the parent's children; -1 with TabStop false for controls
  // that Tab passes over.
  int TabOrder = -1;
  bool TabStop = false;

  // Backend hook: called after a property that the backend shows changed.
  virtual void Changed();
  // Opaque backend data (a window handle on win32); null while not shown.
  void* Handle = nullptr;

private:
  TWinControl* m_parent;
  int m_left = 0, m_top = 0, m_width = 0, m_height = 0;
  bool m_visible = true;
  bool m_enabled = true;
  std::string m_caption;
};

class TWinControl : public TControl {
public:
  using TControl::TControl;
  // The children in creation order.
  const std::vector<TControl*>& Controls() const { return m_controls; }
  // The children in the order a window system stacks them: the tab stops
  // take the places of the controls with a tab order, sorted by TabOrder;
  // every other child keeps its place.
  std::vector<TControl*> ControlsInTabOrder() const;
  // The control of that Name among the children and their children.
  TControl* FindControl(const std::string& name) const;

private:
  friend class TControl;
  std::vector<TControl*> m_controls;
};

class TButton : public TWinControl {
public:
  using TWinControl::TWinControl;
  bool Cancel = false;  // pressed by Esc
  TNotifyEvent OnClick;
  // What a user's click does: runs OnClick.
  void Click();
};

class TCheckBox : public TWinControl {
public:
  using TWinControl::TWinControl;
  bool Checked() const { return m_checked; }
  // Runs OnClick when, and only when, the state changes, as a click does.
  void SetChecked(bool checked);
  // What a user's click does: toggles the state and runs OnClick.
  void Click() { SetChecked(!m_checked); }
  TNotifyEvent OnClick;

private:
  bool m_checked = false;
};

class TEdit : public TWinControl {
public:
  using TWinControl::TWinControl;
  const std::string& Text() const { return m_text; }
  // Runs OnChange after the text is set (also to the same text). Code is
  // not held to MaxLength, as a user is.
  void SetText(const std::string& text);
  // The text that the user's editing left in a shown edit: taken as it is
  // (the backend already shows it), then OnChange runs.
  void SetTextFromUser(const std::string& text);
  // What typing does: appends as far as MaxLength allows and runs OnChange
  // when anything was added.
  void TypeText(const std::string& text);
  // What selecting all and typing does: the text replaced by as much of
  // text as MaxLength allows, then OnChange.
  void ReplaceText(const std::string& text);
  int MaxLength = 0;       // 0: no limit
  char PasswordChar = 0;   // 0: shown as typed

  TNotifyEvent OnChange;

private:
  std::string Limited(const std::string& text) const;
  std::string m_text;
};

class TLabel : public TControl {
public:
  using TControl::TControl;
};

class TGroupBox : public TWinControl {
public:
  using TWinControl::TWinControl;
};

// An image list that holds nothing.
class TImageList : public TComponent {
public:
  using TComponent::TComponent;
};

enum class TBorderStyle { bsSizeable, bsDialog };
constexpr uint32_t clBtnFace = 0xFF00000F;  // the system's button-face colour

class TForm : public TWinControl {
public:
  explicit TForm(TComponent* owner);
  ~TForm() override;

  // bsDialog: a fixed border that cannot be resized.
  TBorderStyle BorderStyle = TBorderStyle::bsDialog;
  bool SystemMenu = true;  // title bar: system menu and close box only
  int ClientWidth() const { return Width(); }
  int ClientHeight() const { return Height(); }
  uint32_t Color = clBtnFace;
  TFontSpec Font;

  // Shows the form modally; returns when it is closed. The platform's
  // failure to show it (no display) comes out as an exception.
  int ShowModal();
  // Ends the modal showing.
  void Close();
  bool Showing() const { return m_showing; }
  bool CloseRequested() const { return m_closeRequested; }

  // The button that Esc presses; nullptr for none.
  TButton* CancelButton();

private:
  bool m_showing = false;
  bool m_closeRequested = false;
};

#endif
