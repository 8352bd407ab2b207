// Placeholder until the windowed backend is built.
#include "platform/vcl/FormsBackend.h"
#include "platform/vcl/Forms.h"

namespace FormsBackend {
void RunModal(TForm&) {}
void ControlChanged(TControl&) {}
void ControlDestroyed(TControl&) {}
}  // namespace FormsBackend
