/*
 * Gives forms the real print dialog and printer through one shared TPrinting object.
 */
#include "platform/vcl/Printers.h"

namespace {

class TPlatformPrinting : public TPrinting {
public:
  bool Execute(TPrintDialog& dialog) override { return dialog.Execute(); }
  // Without the :: this method would call itself without end.
  TPrinter* Printer() override { return ::Printer(); }
};

}  // namespace

TPrinting& PlatformPrinting() {
  static TPlatformPrinting printing;
  return printing;
}
