// The log on Windows: handles of the system's own, so that the request
// log's file can be shared as a rotation needs. There is no journal.
#include <windows.h>

#include "service/Log.h"
#include "service/LogDetail.h"
#include "service/sources/win32/SystemError.h"

namespace RateService {

bool IsTheJournal(int) { return false; }
bool StandardOutputIsTheJournal() { return false; }

namespace Detail {
namespace {

// Every kind of sharing: others may read the file, write it (another
// service's log line), and rename or delete it while it is open (a
// rotation moves it away; this handle goes on to the moved file until the
// service opens the name anew).
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::shared_ptr<TLogFile> Standard(DWORD which) {
  // The handle as it is when the stream is first written to; none for a
  // service, which has no console (its writes then go nowhere).
  return std::make_shared<TLogFile>(reinterpret_cast<std::intptr_t>(GetStdHandle(which)), false);
}

// The folder a file is made in: "." for a bare name, "C:\" for one at a
// drive's root.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) + "." : ".";
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

}  // namespace

// The two streams are never destroyed: a thread may still log while the
// program exits.
std::shared_ptr<TLogFile> TLogFile::StandardError() {
  static const auto* stream = new std::shared_ptr<TLogFile>(Standard(STD_ERROR_HANDLE));
  return *stream;
}

std::shared_ptr<TLogFile> TLogFile::StandardOutput() {
  static const auto* stream = new std::shared_ptr<TLogFile>(Standard(STD_OUTPUT_HANDLE));
  return *stream;
}

TResult<std::shared_ptr<TLogFile>> TLogFile::OpenForAppending(const std::string& path, bool startEmpty) {
  // Append access alone: the system puts every write at the end of the
  // file as it is then, however many handles write to it. (A file started
  // anew needs the right to write anywhere for its truncation, and reading
  // for its size.)
  HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | (startEmpty ? GENERIC_WRITE : 0),
                            ShareAll, nullptr, startEmpty ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return Failure("cannot open " + path + ": " + SystemErrorWords(GetLastError()));
  return std::make_shared<TLogFile>(reinterpret_cast<std::intptr_t>(file), true);
}

TLogFile::~TLogFile() {
  if (m_owned) CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

void TLogFile::Write(std::string_view text) noexcept {
  const HANDLE handle = reinterpret_cast<HANDLE>(m_handle);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = text.size() > (1u << 20) ? (1u << 20) : static_cast<DWORD>(text.size());
    if (!WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

std::uint64_t TLogFile::Size() const noexcept {
  LARGE_INTEGER size;
  const HANDLE handle = reinterpret_cast<HANDLE>(m_handle);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileSizeEx(handle, &size))
    return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

TResult<void> RenameReplacing(const std::string& from, const std::string& to) {
  if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
    return Failure("cannot rename " + from + " to " + to + ": " + SystemErrorWords(GetLastError()));
  return {};
}

bool StandardErrorIsTheJournal() { return false; }

TResult<void> CheckLogFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Failure(path + " is not a file");
    // Opened for appending and closed: the file is not changed.
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, ShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return Failure("cannot write " + path + ": " + SystemErrorWords(GetLastError()));
    CloseHandle(file);
    return {};
  }
  const DWORD missing = GetLastError();
  if (missing != ERROR_FILE_NOT_FOUND && missing != ERROR_PATH_NOT_FOUND)
    return Failure("cannot write " + path + ": " + SystemErrorWords(missing));
  // Whether a file may be added to its folder: the folder opened for that
  // right alone, which the system checks as it opens it.
  const std::string folder = FolderOf(path);
  const DWORD kind = GetFileAttributesA(folder.c_str());
  if (kind == INVALID_FILE_ATTRIBUTES)
    return Failure("cannot make " + path + ": " + folder + ": " + SystemErrorWords(GetLastError()));
  if (!(kind & FILE_ATTRIBUTE_DIRECTORY)) return Failure("cannot make " + path + ": " + folder + " is not a folder");
  HANDLE opened = CreateFileA(folder.c_str(), FILE_ADD_FILE, ShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE)
    return Failure("cannot make " + path + ": " + folder + ": " + SystemErrorWords(GetLastError()));
  CloseHandle(opened);
  return {};
}

}  // namespace Detail
}  // namespace RateService
