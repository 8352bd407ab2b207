// Setup reads its own file path, the registry and, for runs that nobody
// watches, the switch that answers its message boxes.
#include <exception>
#include <string>
#include <vector>

#include "installer/Setup.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Dialogs.h"

int main(int argc, char** argv) {
  try {
    return RunSetupCommand(std::vector<std::string>(argv + 1, argv + argc), ProgramFileNames());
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
