// Host message boxes: the box is printed to standard output, the caption on
// a line of its own and then the text as it stands, and the user's answer to
// a Yes/No box is taken from TARVO_MESSAGE_BOX ("yes" or "no", default no).
#ifdef _WIN32
#error "the host backend builds for POSIX systems only"
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/vcl/DialogsBackend.h"

namespace DialogsBackend {

void Write(const std::string& caption, const std::string& text) {
  std::fwrite(caption.data(), 1, caption.size(), stdout);
  std::fputc('\n', stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}

TMsgAnswer Show(const std::string& caption, const std::string& text, TMsgIcon, TMsgButtons buttons) {
  Write(caption, text);
  if (buttons == TMsgButtons::Ok) return TMsgAnswer::Ok;
  const char* answer = std::getenv("TARVO_MESSAGE_BOX");
  return answer && std::strcmp(answer, "yes") == 0 ? TMsgAnswer::Yes : TMsgAnswer::No;
}

}  // namespace DialogsBackend
