// The scripted user of the host's forms, and how a form looks to a person.
#ifdef _WIN32
#error "the host backend builds for POSIX systems only"
#endif

#include <cctype>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Text.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/host/FormUser.h"

namespace {

using TWords = std::vector<std::string>;

// Splits in one pass, dropping the quotes: set Edit1 "a;b"; esc gives {set, Edit1, a;b} and {esc}.
// There is no escape, so a word cannot hold a double quote, and an unclosed quote runs to the end
// of the script.
std::vector<TWords> SplitSteps(const std::string& script) {
  std::vector<TWords> steps(1);
  std::string word;
  // inWord is kept apart from word being non-empty, so that "" still yields an empty word.
  bool inWord = false, quoted = false;
  auto endWord = [&] {
    if (inWord) steps.back().push_back(word);
    word.clear();
    inWord = false;
  };
  for (char c : script) {
    if (quoted) {
      if (c == '"')
        quoted = false;
      else
        word += c;
    } else if (c == '"') {
      // A quote may also open inside a word: ab"c d" is the single word abc d.
      quoted = inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      endWord();
    } else if (c == ';' || c == '\n') {
      endWord();
      steps.emplace_back();
    } else {
      word += c;
      inWord = true;
    }
  }
  // The last word has no separator behind it to end it.
  endWord();
  // Doubled or trailing separators leave empty steps. They are dropped here because RunStep reads
  // step[0] unchecked.
  std::vector<TWords> nonEmpty;
  for (TWords& step : steps)
    if (!step.empty()) nonEmpty.push_back(std::move(step));
  return nonEmpty;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The masked edit a step's second word names, compared without regard to
// case so that a misspelt step cannot give the text away; null if none.
const TEdit* MaskedEditNamed(const TWinControl& container, const std::string& name) {
  for (const TControl* control : container.Controls()) {
    if (auto* edit = dynamic_cast<const TEdit*>(control); edit && edit->PasswordChar && Text::EqualNoCase(edit->Name, name))
      return edit;
    if (auto* inner = dynamic_cast<const TWinControl*>(control))
      if (const TEdit* found = MaskedEditNamed(*inner, name)) return found;
  }
  return nullptr;
}

// The step as it is echoed, in "> step" and in error lines alike. Every
// word after a masked edit's name is shown masked, as the edit shows its
// text, whatever the verb and however many words there are.
std::string StepText(TForm& form, TWords step) {
  // step is a copy, so masking does not touch the words that RunStep gets. With '*' as masking
  // character, set Edit7 abc is echoed as set Edit7 ***.
  if (step.size() > 2)
    if (const TEdit* edit = MaskedEditNamed(form, step[1]))
      for (std::size_t i = 2; i < step.size(); ++i) step[i] = std::string(step[i].size(), edit->PasswordChar);
  std::string text;
  for (std::size_t i = 0; i < step.size(); ++i) {
    if (i) text += ' ';
    const bool plain = !step[i].empty() && step[i].find_first_of(" \t;\"") == std::string::npos;
    text += plain ? step[i] : Quoted(step[i]);
  }
  return text;
}

bool Reachable(const TControl& control) {
  // Climbs from the control itself to the top, so a check box in a disabled group box is not
  // reachable although it is enabled itself.
  for (const TControl* c = &control; c; c = c->Parent())
    if (!c->Visible() || !c->Enabled()) return false;
  return true;
}

const char* KindOf(const TControl& control) {
  if (dynamic_cast<const TForm*>(&control)) return "form";
  if (dynamic_cast<const TButton*>(&control)) return "button";
  if (dynamic_cast<const TCheckBox*>(&control)) return "check box";
  if (dynamic_cast<const TEdit*>(&control)) return "edit";
  if (dynamic_cast<const TGroupBox*>(&control)) return "group box";
  if (dynamic_cast<const TLabel*>(&control)) return "label";
  return "control";
}

void DescribeControl(const TControl& control, int depth, std::ostream& out) {
  out << std::string(2 * depth, ' ') << KindOf(control) << ' ' << control.Name << ' ';
  if (auto* edit = dynamic_cast<const TEdit*>(&control))
    out << Quoted(edit->PasswordChar ? std::string(edit->Text().size(), edit->PasswordChar) : edit->Text());
  else
    out << Quoted(control.Caption());
  if (auto* box = dynamic_cast<const TCheckBox*>(&control)) out << (box->Checked() ? " [x]" : " [ ]");
  if (!control.Enabled()) out << " (disabled)";
  out << '\n';
  // A hidden child is skipped with everything below it. The control passed in is not tested, so
  // the form's own line is printed even when it is hidden.
  if (auto* container = dynamic_cast<const TWinControl*>(&control))
    for (const TControl* child : container->ControlsInTabOrder())
      if (child->Visible()) DescribeControl(*child, depth + 1, out);
}

// One step of a script; returns the reason it cannot run, or "".
std::string RunStep(TForm& form, const TWords& step, std::ostream& out) {
  const std::string& verb = step[0];
  // count leaves out the verb: "set" with a name and a text has three words and a count of 2.
  auto arguments = [&](std::size_t count) { return step.size() == count + 1; };

  if (verb == "show" && arguments(0)) {
    DescribeForm(form, out);
    return "";
  }
  if (verb == "close" && arguments(0)) {
    form.Close();
    return "";
  }
  if (verb == "esc" && arguments(0)) {
    TButton* cancel = form.CancelButton();
    // Without a reachable cancel button the key press does nothing, and the step still counts as
    // run.
    if (cancel && Reachable(*cancel)) cancel->Click();
    return "";
  }

  const bool withText = verb == "type" || verb == "set";
  const bool withName = withText || verb == "check" || verb == "uncheck" || verb == "click";
  // A "show", "close" or "esc" with extra words also ends up here.
  if (!withName) return "unknown step";
  // Must come before step[1] and step[2] are read below.
  if (!arguments(withText ? 2 : 1)) return withText ? "needs a control and a text" : "needs one control";

  TControl* control = form.FindControl(step[1]);
  if (!control) return "no control " + step[1];
  if (!Reachable(*control)) return step[1] + " is hidden or disabled";

  auto* button = dynamic_cast<TButton*>(control);
  auto* box = dynamic_cast<TCheckBox*>(control);
  auto* edit = dynamic_cast<TEdit*>(control);
  if (verb == "click" && button) {
    button->Click();
  } else if (verb == "click" && box) {
    box->Click();
  } else if ((verb == "check" || verb == "uncheck") && box) {
    box->SetChecked(verb == "check");
  } else if (verb == "type" && edit) {
    edit->TypeText(step[2]);
  } else if (verb == "set" && edit) {
    edit->ReplaceText(step[2]);
  } else {
    // The verb does not fit the kind of control: "type" on a check box reports "CheckBox1 is a
    // check box".
    return step[1] + " is a " + KindOf(*control);
  }
  return "";
}

// One flag for the whole process. It is set by a failing step and not cleared by later scripts
// that succeed.
bool& ScriptFailed() {
  static bool failed = false;
  return failed;
}

// Empty until SetFormScriptNote is called; calling an empty std::function would throw, so
// RunFormScript tests it first.
TFormScriptNote& ScriptNote() {
  static TFormScriptNote note;
  return note;
}

}  // namespace

bool FormScriptFailed() { return ScriptFailed(); }

void SetFormScriptNote(TFormScriptNote note) { ScriptNote() = std::move(note); }

void DescribeForm(const TForm& form, std::ostream& out) {
  DescribeControl(form, 0, out);
  out.flush();
}

bool RunFormScript(TForm& form, const std::string& script, std::ostream& out, std::ostream& err) {
  DescribeForm(form, out);
  const std::vector<TWords> steps = SplitSteps(script);
  // The form is tested before each step, so steps after the one that closed it are left out and
  // the result is still true.
  for (std::size_t i = 0; i < steps.size() && !form.CloseRequested(); ++i) {
    // Echoed before the step runs, so that what "show" prints appears below its own echo.
    out << "> " << StepText(form, steps[i]) << '\n';
    const std::string failure = RunStep(form, steps[i], out);
    if (failure.empty() && ScriptNote()) {
      // The note function gets the step's words as written, not the masked echo.
      const std::string note = ScriptNote()(form, steps[i]);
      if (!note.empty()) out << "  (" << note << ")\n";
    }
    if (!failure.empty()) {
      ScriptFailed() = true;
      // The number counts from 1 over non-empty steps only: in "show;;jump" the failing step is 2.
      err << "TARVO_DIALOG: step " << i + 1 << " (" << StepText(form, steps[i]) << "): " << failure << '\n';
      err.flush();
      out.flush();
      return false;
    }
  }
  out.flush();
  return true;
}
