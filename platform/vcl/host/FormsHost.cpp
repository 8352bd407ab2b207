// Host forms: no windows. A shown form is handed to its user: one set by a
// test, or by default the script in TARVO_DIALOG.
#ifdef _WIN32
#error "the host backend builds for POSIX systems only"
#endif

#include <cstdlib>
#include <iostream>
#include <utility>

#include "platform/vcl/Forms.h"
#include "platform/vcl/FormsBackend.h"
#include "platform/vcl/host/FormUser.h"

namespace {

TFormUser& RegisteredUser() {
  static TFormUser user;
  return user;
}

void ScriptedUser(TForm& form) {
  const char* script = std::getenv("TARVO_DIALOG");
  RunFormScript(form, script ? script : "", std::cout, std::cerr);
  if (!form.CloseRequested()) std::cout << "> close" << std::endl;
}

}  // namespace

void SetFormUser(TFormUser user) { RegisteredUser() = std::move(user); }

namespace FormsBackend {

void RunModal(TForm& form) {
  // A copy: the user may set another user while it runs.
  const TFormUser user = RegisteredUser() ? RegisteredUser() : TFormUser(ScriptedUser);
  user(form);
  if (!form.CloseRequested()) form.Close();
}

void CloseRequested(TForm&) {}
void ControlChanged(TControl&) {}
void ControlDestroyed(TControl&) {}

}  // namespace FormsBackend
