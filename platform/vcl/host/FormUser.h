// The user of the host's forms: whoever answers a form shown modally,
// since the host shows no windows.
#ifndef TARVOPALM_VCL_HOST_FORMUSER_H
#define TARVOPALM_VCL_HOST_FORMUSER_H

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

class TForm;

using TFormUser = std::function<void(TForm& form)>;

// From now on every form shown modally is handed to user, which reads and
// changes its controls and presses its buttons as a person would. When it
// returns without the form being closed, the form is closed as with the
// close box. An empty user restores the default user, which prints the
// form on standard output and runs the script held in TARVO_DIALOG (no
// script: the form is closed at once, as with the close box).
void SetFormUser(TFormUser user);

// Runs a script of steps on a shown form, printing the form first and each
// step as it runs. Steps are separated by ";" or line feeds; a step is a
// verb and its words, separated by blanks; a word in double quotes may hold
// blanks and ";" and may be empty ("").
//   check NAME      checks a check box (a click, when it was not checked)
//   uncheck NAME    clears a check box (a click, when it was checked)
//   click NAME      clicks a button or a check box
//   type NAME TEXT  types TEXT at the end of an edit, as far as its
//                   maximum length allows
//   set NAME TEXT   selects all of an edit's text and types TEXT over it
//   esc             presses Esc: the cancel button
//   close           presses the title bar's close box
//   show            prints the form as it stands
// A step may act only on a control that the user can see and reach: one
// that is visible and enabled, on a parent that is too. At the first step
// that cannot run the script stops, with a message on err, and the result
// is false; it stops as well, without error, once the form is closed.
bool RunFormScript(TForm& form, const std::string& script, std::ostream& out, std::ostream& err);

// Whether a script step could not run in this process: a program that runs
// a dialog for its user fails then, so that a script's mistake is seen.
bool FormScriptFailed();

// Called after each step that ran, with the form and the step's words; a
// non-empty result is printed under the step's echo as "  (note)". The
// program that knows what a form does behind its controls says so here.
using TFormScriptNote = std::function<std::string(TForm& form, const std::vector<std::string>& step)>;
void SetFormScriptNote(TFormScriptNote note);

// What the form shows a person: one line for the form with its caption,
// then one line for each visible control, indented under its parent, in the
// order Tab and the eye go through them:
//   form Form1 "caption"
//     button Button3 "Apply" (disabled)
//     group box GroupBox1 "Internet Options"
//       check box CheckBox1 "Use HTTP Proxy" [x]
//       edit Edit7 "****"
// An edit shows its text, masked when it has a masking character.
void DescribeForm(const TForm& form, std::ostream& out);

#endif
