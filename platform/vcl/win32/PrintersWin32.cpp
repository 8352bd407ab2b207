// Placeholder until the GDI printer is built: the dialog is always cancelled.
#include "platform/vcl/Printers.h"

bool TPrintDialog::Execute() { return false; }
TPrinter* Printer() { return nullptr; }
