// What the log asks of the system it runs on. Internal to the store's
// library: one backend for Linux (host/LogHost.cpp), one for Windows
// (win32/LogWin32.cpp).
#ifndef TARVOPALM_SERVICE_LOGDETAIL_H
#define TARVOPALM_SERVICE_LOGDETAIL_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/Result.h"

namespace RateService::Detail {

// Where lines of a log are written: standard error, standard output, or a
// file of the log's own. Whoever writes to one holds it (a shared_ptr), so
// that a file opened anew in its place is closed only once the last write
// to it is over.
class TLogFile {
 public:
  // The process's own two streams; never closed.
  static std::shared_ptr<TLogFile> StandardError();
  static std::shared_ptr<TLogFile> StandardOutput();
  // path, created when missing, every write appended at its end; the error
  // is "cannot open PATH: why". On Linux a new file is the service's user's
  // and its group's to read (0640). On Windows the file stays shared for
  // reading, writing and deleting while it is open, so that it may be read,
  // renamed or removed under the service (a rotation), as on Linux.
  // startEmpty: what the file held is dropped first.
  static TResult<std::shared_ptr<TLogFile>> OpenForAppending(const std::string& path, bool startEmpty = false);

  TLogFile(std::intptr_t handle, bool owned) : m_handle(handle), m_owned(owned) {}
  ~TLogFile();
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  // All of text, or as much as the system takes: a log has nowhere to
  // report that it cannot be written.
  void Write(std::string_view text) noexcept;
  // How many bytes the file holds now (0 for a stream, or when the system
  // cannot say).
  std::uint64_t Size() const noexcept;

 private:
  const std::intptr_t m_handle;  // a descriptor, or a HANDLE
  const bool m_owned;
};

// from takes the name to, replacing a file of that name; the error says
// why not.
TResult<void> RenameReplacing(const std::string& from, const std::string& to);

// Whether standard error is the journal's stream (never on Windows).
bool StandardErrorIsTheJournal();

// Whether path could be opened by OpenForAppending, without making or
// changing anything: "PATH is not a file", "cannot write PATH: why",
// "cannot make PATH: FOLDER: why".
TResult<void> CheckLogFile(const std::string& path);

}  // namespace RateService::Detail

#endif
