// What each backend provides to the portable message boxes.
#ifndef TARVOPALM_VCL_DIALOGSBACKEND_H
#define TARVOPALM_VCL_DIALOGSBACKEND_H

#include <string>

#include "platform/vcl/Dialogs.h"

namespace DialogsBackend {
// The box as the user sees it, and the user's answer.
TMsgAnswer Show(const std::string& caption, const std::string& text, TMsgIcon icon, TMsgButtons buttons);
// The box written to standard output, in the system's line ends.
void Write(const std::string& caption, const std::string& text);
}  // namespace DialogsBackend

#endif
