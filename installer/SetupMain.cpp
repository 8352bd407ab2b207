// Setup takes no arguments: its own file path and the registry are all it
// reads.
#include <exception>
#include <string>

#include "installer/Setup.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Dialogs.h"

int main() {
  try {
    return RunSetup(ProgramFileNames());
  } catch (const std::exception& error) {
    try {
      ShowMessageBox("TarvoPalm Conduit installer",
                     std::string("  The installer stopped:\r\n") + error.what() + "\r\n", TMsgIcon::Error,
                     TMsgButtons::Ok);
    } catch (...) {
      // The message could not be shown; Setup still ends with its code.
    }
  } catch (...) {
    // main: nothing escapes, Setup ends with its code.
  }
  return SetupNotRegistered;
}
