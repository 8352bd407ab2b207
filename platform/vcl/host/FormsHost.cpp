// Host forms: no windows. A shown form is handed to the registered user.
#include "platform/vcl/FormsBackend.h"
#include "platform/vcl/Forms.h"

namespace FormsBackend {
void RunModal(TForm&) {}
void ControlChanged(TControl&) {}
void ControlDestroyed(TControl&) {}
}  // namespace FormsBackend
