// The host's print dialog: its user is the TARVO_PRINT_DIALOG setting,
// "all" (the default), "FROM-TO" (a page range) or "cancel". What the
// dialog offered and how it was answered goes to standard error, for the
// person watching.
#ifdef _WIN32
#error "host backend"
#endif

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/vcl/PrinterTesting.h"
#include "platform/vcl/Printers.h"

namespace {

// A whole string of decimal digits, at most six of them.
bool ReadPageNumber(const std::string& text, int& page) {
  if (text.empty() || text.size() > 6) return false;
  page = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    page = page * 10 + (c - '0');
  }
  return true;
}

// Whether the answer confirms the dialog; sets the dialog's choice if so.
// Like the real dialog it refuses a page outside the pages offered and a
// range that ends before it begins.
bool ApplyAnswer(const std::string& answer, TPrintDialog& dialog, std::string& refusal) {
  if (answer == "all") {
    dialog.PrintRange = TPrintRange::prAllPages;
    return true;
  }
  if (answer == "cancel") return false;
  const std::size_t dash = answer.find('-');
  int from = 0, to = 0;
  if (dash == std::string::npos || !ReadPageNumber(answer.substr(0, dash), from) ||
      !ReadPageNumber(answer.substr(dash + 1), to)) {
    refusal = "not all, cancel or FROM-TO";
    return false;
  }
  if (!(dialog.Options & poPageNums)) {
    refusal = "no page range offered";
    return false;
  }
  if (from < dialog.MinPage || from > dialog.MaxPage || to < dialog.MinPage || to > dialog.MaxPage) {
    refusal = "outside the pages offered";
    return false;
  }
  if (from > to) {
    refusal = "an empty range";
    return false;
  }
  dialog.PrintRange = TPrintRange::prPageNums;
  dialog.FromPage = from;
  dialog.ToPage = to;
  return true;
}

}  // namespace

bool TPrintDialog::Execute() {
  const char* setting = std::getenv("TARVO_PRINT_DIALOG");
  const std::string answer = setting && *setting ? setting : "all";
  std::string refusal;
  const bool confirmed = ApplyAnswer(answer, *this, refusal);

  const std::string offered = (Options & poPageNums)
                            ? "pages " + std::to_string(MinPage) + "-" + std::to_string(MaxPage) + " offered"
                            : "all pages offered";
  const std::string note = refusal.empty() ? std::string() : " (" + refusal + ": cancelled)";
  std::fprintf(stderr, "Print dialog: %s, answered %s%s\n", offered.c_str(), answer.c_str(), note.c_str());
  return confirmed;
}
