// The hotsync program with the conduit linked in.
#ifdef _WIN32
#error "This is the POSIX backend; the Windows build takes win32/."
#endif
#include <string>
#include <vector>

#include "conduit/ConduitEntry.h"
#include "conduit/Settings.h"
#include "platform/hotsync/HotSyncProgram.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/host/FormUser.h"

namespace HotSyncProgram {

bool ConduitIsLoadable() { return false; }

bool LoadConduit(const std::string& path, TConduitEntryPoints& entry, std::string& error) {
  if (!path.empty()) {
    error = "this build has the conduit linked in; it loads no other";
    return false;
  }
  entry.OpenConduit = &::OpenConduit;
  entry.GetConduitInfo = &::GetConduitInfo;
  entry.GetConduitName = &::GetConduitName;
  entry.GetConduitVersion = &::GetConduitVersion;
  entry.CfgConduit = &::CfgConduit;
  return true;
}

void PrepareDialogUser() {
  // OK and Apply read the port edit as a number; a text that is not one
  // from 1 to 65535 is stored as 8080 while the edit keeps showing it.
  SetFormScriptNote([](TForm& form, const std::vector<std::string>& step) -> std::string {
    if (step.size() != 2 || step[0] != "click" || (step[1] != "Button1" && step[1] != "Button3")) return "";
    const auto* edit = dynamic_cast<const TEdit*>(form.FindControl("Edit5"));
    if (!edit || edit->Text() == std::to_string(Port)) return "";
    return "Port stored as " + std::to_string(Port) + ", read from \"" + edit->Text() + "\"";
  });
}

bool DialogScriptFailed() { return FormScriptFailed(); }

void UseBinaryStandardOutput() {}

}  // namespace HotSyncProgram
