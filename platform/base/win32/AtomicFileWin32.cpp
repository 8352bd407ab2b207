// The atomic file replacement on Windows. The temporary is opened without
// sharing, so that while its writer lives no other process can delete it;
// the rename replaces the file and is written through to disk before it
// returns.
#ifndef _WIN32
#error "This is the Windows backend; other builds take host/."
#endif
#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "platform/base/AtomicFile.h"
#include "platform/base/AtomicFileDetail.h"

namespace AtomicFile {

// Replaces a file by writing a temporary beside it and renaming that over the target, so the
// target keeps its old contents until Commit. Begin resolves links and creates the temporary,
// Write appends to it, and Commit flushes, closes and renames. The state they share is this
// struct, in which an open File handle means a replacement is in progress. Failures while it is
// open go through Fail, which abandons the temporary; so does destruction before Commit.
// RemoveStaleTemporaries works apart from this state and deletes leftovers of earlier runs.
struct TReplacement::TState {
  std::string Target;
  std::string Final;
  std::string Temporary;
  HANDLE File = INVALID_HANDLE_VALUE;
};

namespace {

std::string ErrorText(DWORD code) { return "error " + std::to_string(code); }

// Paths arrive in the ANSI code page, as the programs' arguments do.
std::wstring Wide(const std::string& text) {
  // Given -1 as the input length, the call counts the terminating null too: "abc" yields 4, and
  // the last resize drops the null to leave 3 characters.
  const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], length);
  wide.resize(static_cast<std::size_t>(length - 1));
  return wide;
}

std::string Narrow(const std::wstring& text) {
  const int length = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &narrow[0], length, nullptr, nullptr);
  narrow.resize(static_cast<std::size_t>(length - 1));
  return narrow;
}

// The separator stays on the directory, so a file name can be appended directly: "C:\data\a.pdb"
// gives "C:\data\". A bare name gives an empty string, which leaves the path relative to the
// current directory.
std::string DirectoryPart(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string BaseName(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The number only has to make a clash unlikely. Begin creates the file with CREATE_NEW, so a name
// already taken costs another attempt and never overwrites a file.
uint64_t RandomNumber() {
  unsigned int high = 0, low = 0;
  if (rand_s(&high) == 0 && rand_s(&low) == 0) return (static_cast<uint64_t>(high) << 32) | low;
  LARGE_INTEGER tick;
  QueryPerformanceCounter(&tick);
  return static_cast<uint64_t>(tick.QuadPart) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 40);
}

// The file a symbolic link finally names; the path itself when it is no
// link or does not exist.
std::string FollowLinks(const std::string& path) {
  // Symbolic links came with Vista, and so did the call that follows them;
  // the programs run on XP too, so it is looked up rather than imported.
  using TGetFinalPathName = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
  static const auto getFinalPathName = reinterpret_cast<TGetFinalPathName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW")));
  if (!getFinalPathName) return path;
  const std::wstring wide = Wide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
  // An access of 0 asks for no reading or writing, and full sharing keeps this handle from getting
  // in the way of other users of the file. As FILE_FLAG_OPEN_REPARSE_POINT is not given, the
  // handle is that of the link's target, not of the link itself.
  HANDLE file = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return path;
  wchar_t final[MAX_PATH * 4];
  const DWORD length = getFinalPathName(file, final, MAX_PATH * 4, 0 /* FILE_NAME_NORMALIZED */);
  CloseHandle(file);
  // A result as large as the buffer or larger is the size that would be needed, not a length
  // written, so the buffer then holds no usable path.
  if (length == 0 || length >= MAX_PATH * 4) return path;
  std::wstring result(final, length);
  if (result.compare(0, 4, L"\\\\?\\") == 0) result = result.substr(4);
  return Narrow(result);
}

}  // namespace

TReplacement::TReplacement() = default;

TReplacement::~TReplacement() { Abandon(); }

// False before Begin, after Abandon, and once Commit has closed the file. Write and Commit rely on
// it to refuse calls out of order.
bool TReplacement::InProgress() const noexcept { return m_state && m_state->File != INVALID_HANDLE_VALUE; }

// The reference points into the current state, so the next Begin, which replaces that state,
// invalidates it. Before the first Begin it refers to a static empty string.
const std::string& TReplacement::FinalPath() const {
  static const std::string none;
  return m_state ? m_state->Final : none;
}

const std::string& TReplacement::TemporaryPath() const {
  static const std::string none;
  return m_state ? m_state->Temporary : none;
}

// Abandon closes the file but keeps m_state, so the target's name is still there for the message.
// Without any Begin there is no state and the name is left empty.
TError TReplacement::Fail(const std::string& reason) {
  Abandon();
  return Failure((m_state ? m_state->Target : std::string()) + ": " + reason);
}

// The handle must be closed before the delete, because the file was opened without sharing and its
// own open handle would block it. Calling this again, or after Commit, does nothing, so a renamed
// file is not touched.
void TReplacement::Abandon() {
  if (!InProgress()) return;
  CloseHandle(m_state->File);
  m_state->File = INVALID_HANDLE_VALUE;
  DeleteFileW(Wide(m_state->Temporary).c_str());
}

TResult<void> TReplacement::Begin(const std::string& target, TNewFile) {
  Abandon();
  m_state = std::make_unique<TState>();
  m_state->Target = target;
  m_state->Final = FollowLinks(target);
  const DWORD attributes = GetFileAttributesW(Wide(m_state->Final).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return Fail(m_state->Final + " is not a regular file");
  if (Detail::Failing(TStep::CreateTemporary)) return Fail("cannot create a temporary file: injected fault");
  for (int attempt = 0; attempt < 16 && !InProgress(); ++attempt) {
    const std::string temporary = Detail::TemporaryName(m_state->Final, RandomNumber());
    // Shared for reading and writing, so that the caller may write it
    // through a handle of its own (the rate store's backup lets SQLite
    // write the copy); never for deleting, so that a run clearing stale
    // temporaries cannot delete it while it is open.
    HANDLE file = CreateFileW(Wide(temporary).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
      return Fail("cannot create " + temporary + ": " + ErrorText(code));
    }
    m_state->Temporary = temporary;
    m_state->File = file;
  }
  if (!InProgress()) return Fail("no free temporary file name beside " + m_state->Final);
  return {};
}

TResult<void> TReplacement::Write(const void* data, std::size_t size) {
  if (!InProgress()) return Fail("no replacement in progress");
  if (Detail::Failing(TStep::Write)) return Fail("cannot write " + m_state->Temporary + ": injected fault");
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // WriteFile takes a 32-bit count, so the data goes out in pieces of at most 1 MiB: 2.5 MiB
    // takes pieces of 1, 1 and 0.5 MiB when each is written whole. A size of 0 skips the loop and
    // succeeds.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
    DWORD wrote = 0;
    if (!WriteFile(m_state->File, bytes, chunk, &wrote, nullptr) || wrote == 0)
      return Fail("cannot write " + m_state->Temporary + ": " + ErrorText(GetLastError()));
    bytes += wrote;
    size -= wrote;
  }
  return {};
}

TResult<void> TReplacement::Commit() {
  if (!InProgress()) return Fail("no replacement in progress");
  const std::string temporary = m_state->Temporary;
  if (Detail::Failing(TStep::Flush)) return Fail("cannot flush " + temporary + ": injected fault");
  // The contents must be on disk before the rename gives them the target's name; otherwise a power
  // cut could leave the target with incomplete data.
  if (!FlushFileBuffers(m_state->File))
    return Fail("cannot flush " + temporary + ": " + ErrorText(GetLastError()));
  if (Detail::Failing(TStep::Rename))
    return Fail("cannot rename " + temporary + " to " + m_state->Final + ": injected fault");
  // The rename needs the file closed. Stale temporaries are cleared only
  // by a run that holds the handheld, so none takes this one meanwhile.
  CloseHandle(m_state->File);
  m_state->File = INVALID_HANDLE_VALUE;
  if (!MoveFileExW(Wide(temporary).c_str(), Wide(m_state->Final).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // The code is taken before DeleteFileW can overwrite it. The delete is done here because the
    // handle is already closed, so Abandon would see nothing in progress and leave the temporary
    // behind.
    const DWORD code = GetLastError();
    DeleteFileW(Wide(temporary).c_str());
    return Failure(m_state->Target + ": cannot rename " + temporary + " to " + m_state->Final + ": " + ErrorText(code));
  }
  return {};
}

int RemoveStaleTemporaries(const std::string& target) {
  const std::string final = FollowLinks(target);
  const std::string directory = DirectoryPart(final);
  const std::string base = BaseName(final);
  WIN32_FIND_DATAW found;
  // The pattern is only a first sieve, and IsTemporaryName decides below. The search returns names
  // without their directory, which is why it is put back in front for the delete.
  HANDLE search = FindFirstFileW(Wide(final + ".*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int removed = 0;
  do {
    const std::string name = Narrow(found.cFileName);
    // A temporary still open by its writer cannot be deleted.
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsTemporaryName(name, base) &&
        DeleteFileW(Wide(directory + name).c_str()))
      ++removed;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return removed;
}

}  // namespace AtomicFile
