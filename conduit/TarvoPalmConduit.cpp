// The library's entry points and the HotSync exchange.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conduit/ConduitEntry.h"
#include "conduit/Exchange.h"
#include "conduit/HandheldData.h"
#include "conduit/RateReply.h"
#include "conduit/RateRefresh.h"
#include "conduit/Settings.h"
#include "conduit/SyncDecl.h"
#include "conduit/YieldThread.h"
#include "conduit/svr_unit1.h"
#include "platform/vcl/Application.h"

namespace {

// Set when the library loads, released when it unloads; never changed.
const std::string ConduitName = "TarvoPalmConduit";

// Once loaded, the library stays loaded (see KeepThisLibraryLoaded): a
// HotSync Manager that unloads it after a HotSync and loads it for the next
// one gets it as the last entry point left it. So every entry point that
// is not called from inside another one starts from the state that a load
// sets up; only the registry passes from one HotSync to the next.
const bool KeptLoaded = (KeepThisLibraryLoaded(), true);

void ResetLibraryState() {
  ResetSettings();
  RefreshStatus = RefreshNone;
  RefreshMessage.clear();
  std::memset(RateTable, 0, sizeof RateTable);
  std::memset(ControlRecord, 0, sizeof ControlRecord);
}

// An entry point's run. A call that arrives while another entry point runs
// (from a window message dispatched during a download or a modal loop)
// leaves the running one's state alone. All entry points run on the
// HotSync Manager's thread.
class TEntryPointRun {
public:
  TEntryPointRun() {
    if (Depth++ == 0) ResetLibraryState();
  }
  ~TEntryPointRun() { --Depth; }
  TEntryPointRun(const TEntryPointRun&) = delete;
  TEntryPointRun& operator=(const TEntryPointRun&) = delete;

private:
  static int Depth;
};
int TEntryPointRun::Depth = 0;

const char* const DatabaseName = "TarvoPalmDB";
const char* const LogOk = "OK TarvoPalm\n";
const char* const LogError = "ERROR TarvoPalm\n";

// Every entry point destroys the form it made before it returns.
void ReleaseCurrentForm() {
  delete Form1;  // the form's destructor clears Form1 too
  Form1 = nullptr;
}

// Everything one exchange holds. Whatever path leaves OpenConduit, the
// destructor closes the database, unregisters the conduit and releases the
// form, in that order, for whatever is still held (a keep-alive window has
// ended with its scope before); the normal path releases each at its step.
class TExchange {
public:
  explicit TExchange(TExchangeParts& parts) : m_parts(parts) {}
  ~TExchange() {
    if (m_databaseOpen) SyncCloseDB(m_db);
    if (m_registered) SyncUnRegisterConduit(m_conduit);
    ReleaseCurrentForm();
  }

  int32_t Run(TProgressFn progress);

private:
  int32_t ReadRecords();
  int32_t WriteBack();
  int32_t CloseDatabase();
  std::string ShortRecordMessage() const;
  void RefreshBranch();
  void PrintOnlyBranch();
  int32_t Finish(bool failed, const std::string& message);

  TExchangeParts& m_parts;
  TConduitHandle m_conduit = 0;
  TDbHandle m_db = 0;
  bool m_registered = false;
  bool m_databaseOpen = false;
  bool m_print = false;
  std::vector<uint8_t> m_buffers = std::vector<uint8_t>(RecordCount * RecordBufferSize);
  TRawRecordInfo m_records[RecordCount] = {};
  int32_t m_writeResult = 0;

  uint8_t* Buffer(int index) { return m_buffers.data() + index * RecordBufferSize; }
};

int32_t TExchange::Run(TProgressFn progress) {
  if (progress) progress("TarvoPalm");

  Form1 = new TForm1(nullptr);
  Form1->Hide();
  RefreshStatus = RefreshNone;

  if (int32_t err = SyncRegisterConduit(&m_conduit)) return err;
  m_registered = true;

  if (int32_t err = SyncOpenDB(DatabaseName, 0, &m_db, eDbOpenReadWrite)) return err;
  m_databaseOpen = true;

  if (int32_t err = ReadRecords()) return err;

  // A record too short for the structure it carries is not from the
  // handheld application as this conduit knows it: nothing is refreshed,
  // written or printed from it.
  const std::string shortRecord = ShortRecordMessage();
  if (!shortRecord.empty()) {
    if (int32_t err = CloseDatabase()) return err;
    return Finish(true, shortRecord);
  }

  std::memcpy(ControlRecord, Buffer(ControlRecordRecord), ControlRecordSize);

  const uint16_t request = ReadFlags(ControlRecord);
  if (request & RefreshBits)
    RefreshBranch();
  else if (request & PrintRequestBit)
    PrintOnlyBranch();
  if (m_writeResult) return m_writeResult;

  if (int32_t err = CloseDatabase()) return err;

  if (m_print) {
    TKeepAliveWindow keepAlive;
    m_parts.PrintRateReport();
  }

  return Finish(RefreshStatus != RefreshNone, RefreshMessage);
}

int32_t TExchange::ReadRecords() {
  for (int index = 0; index < RecordCount; ++index) {
    TRawRecordInfo& rec = m_records[index];
    rec.FileHandle = m_db;
    rec.RecIndex = (uint16_t)index;
    rec.CatId = 0;
    rec.BufferSize = (uint32_t)RecordBufferSize;
    rec.Buffer = Buffer(index);
    rec.Reserved = 0;
    if (int32_t err = SyncReadRecordByIndex(&rec)) return err;
  }
  return 0;
}

std::string TExchange::ShortRecordMessage() const {
  struct {
    int Index;
    std::size_t Needed;
    const char* Holds;
  } const checks[] = {{RateTableRecord, RateTableSize, "rate table"},
                      {ControlRecordRecord, ControlRecordSize, "control record"}};
  for (const auto& check : checks) {
    const uint32_t size = m_records[check.Index].RecSize;
    if (size < check.Needed)
      return "TarvoPalm Conduit: Record " + std::to_string(check.Index) + " holds " + std::to_string(size) +
             " bytes, too few for the " + check.Holds + " (" + std::to_string(check.Needed) + " bytes)";
  }
  return std::string();
}

void TExchange::RefreshBranch() {
  if (ReadFlags(ControlRecord) & PrintRequestBit) {
    ClearFlagBits(ControlRecord, PrintRequestBit);
    m_print = true;
  }
  std::memcpy(RateTable, Buffer(RateTableRecord), RateTableSize);
  m_parts.RefreshRates();
  if ((ReadFlags(ControlRecord) & ResultFieldMask) == ResultRatesStored) m_writeResult = WriteBack();
}

void TExchange::PrintOnlyBranch() {
  ClearFlagBits(ControlRecord, PrintRequestBit);
  std::memcpy(RateTable, Buffer(RateTableRecord), RateTableSize);
  m_writeResult = WriteBack();
  m_print = true;
}

int32_t TExchange::WriteBack() {
  SyncResetRecordIndex(m_db);
  std::memcpy(Buffer(ControlRecordRecord), ControlRecord, ControlRecordSize);
  std::memcpy(Buffer(RateTableRecord), RateTable, RateTableSize);
  for (TRawRecordInfo& rec : m_records)
    if (int32_t err = SyncWriteRec(&rec)) {
      m_print = false;  // nothing is printed after a failed write
      return err;
    }
  return 0;
}

int32_t TExchange::CloseDatabase() {
  m_databaseOpen = false;
  return SyncCloseDB(m_db);
}

int32_t TExchange::Finish(bool failed, const std::string& message) {
  if (failed) {
    SyncAddLogEntry(LogError);
    LogAddEntry(message.c_str(), -1, 0);
  } else {
    SyncAddLogEntry(LogOk);
  }
  m_registered = false;
  SyncUnRegisterConduit(m_conduit);
  ReleaseCurrentForm();
  return failed ? -1 : 0;
}

// Writes the conduit name into a buffer of size bytes: whole with its zero
// when it fits, else its first size-1 characters and a zero.
void CopyConduitName(char* buffer, uint32_t size) {
  if (!buffer || size == 0) return;
  const std::size_t count = ConduitName.size() + 1 <= size ? ConduitName.size() : size - 1;
  std::memcpy(buffer, ConduitName.data(), count);
  buffer[count] = '\0';
}

class TConduitParts : public TExchangeParts {
public:
  void RefreshRates() override { ::RefreshRates(); }
  void PrintRateReport() override { Form1->PrintRateReport(); }
};

void ShowOptionsDialog(const char* caption, bool load) {
  // There is at most one form. A request that arrives while one exists
  // (from a window message dispatched during a download or a modal loop)
  // finds the form busy and is not taken.
  if (Form1) return;
  struct TFormGuard {
    ~TFormGuard() { ReleaseCurrentForm(); }
  } guard;
  Form1 = new TForm1(nullptr);
  if (caption) Form1->SetCaption(caption);
  if (load) LoadSettings();
  Form1->InitData();
  Form1->ShowModal();
}

}  // namespace

TExchangeParts& ConduitParts() {
  static TConduitParts parts;
  return parts;
}

int32_t RunHotSync(TProgressFn progress, TExchangeParts& parts) noexcept {
  try {
    TEntryPointRun run;
    TExchange exchange(parts);
    return exchange.Run(progress);
  } catch (...) {
    // The HotSync Manager is C: no exception may reach it, and the
    // exchange's destructor has released everything.
    return ConduitPlatformFailure;
  }
}

extern "C" int32_t TARVO_CDECL OpenConduit(TProgressFn progress, void* /*syncProperties*/) {
  return RunHotSync(progress, ConduitParts());
}

extern "C" int32_t TARVO_CDECL GetConduitInfo(int32_t infoType, void* inArgs, void* out, uint32_t* outSize) {
  if (!out) return ConduitInfoNoBuffer;
  if (!outSize) return ConduitInfoNoSize;
  switch (infoType) {
    case eConduitName:
      if (!inArgs) return ConduitInfoNoArgument;
      CopyConduitName(static_cast<char*>(out), *outSize);
      return ConduitInfoOk;
    case eMfcVersion: {
      if (*outSize != 4) return ConduitInfoBadSize;
      const uint32_t version = 0x10000000;
      std::memcpy(out, &version, 4);
      return ConduitInfoOk;
    }
    case eDefaultAction: {
      if (!SettingsKeyExists()) {
        try {
          TEntryPointRun run;
          ShowOptionsDialog("TarvoPalm Conduit 1.01 Options (first start)", false);
        } catch (...) {
          // A C entry point: nothing may reach the HotSync Manager. The
          // dialog could not be shown; the default action is still answered.
        }
      }
      if (*outSize != 4) return ConduitInfoBadSize;
      const uint32_t action = 0;
      std::memcpy(out, &action, 4);
      return ConduitInfoOk;
    }
    default:
      return ConduitInfoOk;
  }
}

extern "C" int32_t TARVO_CDECL GetConduitName(char* buffer, uint16_t size) {
  CopyConduitName(buffer, size);
  return 0;
}

extern "C" uint32_t TARVO_CDECL GetConduitVersion(void) { return 0x100; }

extern "C" int32_t TARVO_CDECL CfgConduit(int32_t, void*, uint32_t*) {
  try {
    TEntryPointRun run;
    ShowOptionsDialog(nullptr, true);
  } catch (...) {
    // A C entry point: nothing may reach the HotSync Manager, and the
    // entry point answers 0 whatever happened.
  }
  return 0;
}
