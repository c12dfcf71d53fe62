// The installed printers on Windows: the print spooler's local printers and printer
// connections (EnumPrintersW, level 2).
#include <windows.h>
// (after windows.h)
#include <winspool.h>

#include <algorithm>

#include "platform/Printers.h"
#include "platform/common/WithinTime.h"
#include "platform/windows/Wide.h"

namespace tq {
namespace {

struct Entry {
  std::wstring name;
  PrinterInfo info;
};

std::string Text(const wchar_t* text) { return text ? win::Utf8(text) : std::string(); }

std::vector<PrinterInfo> QuerySpooler() {
  const DWORD which = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  std::vector<BYTE> buffer;
  DWORD needed = 0, count = 0;
  // The list can grow between the two calls: ask again with the size it then needs.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (::EnumPrintersW(which, nullptr, 2, buffer.empty() ? nullptr : buffer.data(), static_cast<DWORD>(buffer.size()),
                        &needed, &count))
      break;
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
    buffer.resize(needed);
    count = 0;
  }
  std::vector<Entry> entries;
  entries.reserve(count);
  const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    const PRINTER_INFO_2W& p = printers[i];
    Entry e;
    e.name = p.pPrinterName ? p.pPrinterName : L"";
    e.info.deviceName = Text(p.pPrinterName);
    e.info.port = Text(p.pPortName);
    e.info.driver = Text(p.pDriverName);
    entries.push_back(std::move(e));
  }
  // Printer names are compared without regard to case, as Windows treats them; the exact
  // spelling settles ties, so the order never depends on the spooler's.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const int c = ::CompareStringOrdinal(a.name.data(), static_cast<int>(a.name.size()), b.name.data(),
                                         static_cast<int>(b.name.size()), TRUE);
    if (c != CSTR_EQUAL) return c == CSTR_LESS_THAN;
    return a.name < b.name;
  });
  std::vector<PrinterInfo> result;
  result.reserve(entries.size());
  for (auto& e : entries) result.push_back(std::move(e.info));
  return result;
}

class WinspoolPrinterList final : public PrinterList {
 public:
  explicit WinspoolPrinterList(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  std::vector<PrinterInfo> InstalledPrinters() override {
    // A printer connection to a server that does not answer can keep the spooler busy for a
    // long time: the query is left to finish on its own and no printers are shown rather than
    // freeze the window that asked.
    return ResultWithin<std::vector<PrinterInfo>>(timeout_, [] { return QuerySpooler(); });
  }

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<PrinterList> MakePrinterList(std::chrono::milliseconds timeout) {
  return std::make_unique<WinspoolPrinterList>(timeout);
}

}  // namespace tq
