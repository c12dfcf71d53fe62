#pragma once
// Windows only: printers installed in the print spooler for a test, through the spooler's own
// calls, and removed again when the object goes. Under Wine the prefix's spooler starts with none;
// the driver file is Wine's PostScript driver, installed under whatever driver name a test needs.
#include <windows.h>
// (after windows.h)
#include <winspool.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Paths.h"

namespace tqtest {

class SpoolerPrinters {
 public:
  SpoolerPrinters() = default;
  ~SpoolerPrinters() { RemoveAll(); }
  SpoolerPrinters(const SpoolerPrinters&) = delete;
  SpoolerPrinters& operator=(const SpoolerPrinters&) = delete;

  // Installs the driver named `name` (once per object); throws when the spooler refuses it.
  void InstallDriver(const std::string& name) {
    std::wstring wide = tq::NativePath(name).wstring();
    for (const auto& d : drivers_)
      if (d == wide) return;
    DRIVER_INFO_3W info{};
    info.cVersion = 3;
    info.pName = wide.data();
    std::wstring file = L"C:\\windows\\system32\\wineps.drv";
    info.pDriverPath = info.pDataFile = info.pConfigFile = file.data();
    if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<BYTE*>(&info)))
      throw std::runtime_error("AddPrinterDriver " + name + ": " + std::to_string(GetLastError()));
    drivers_.push_back(wide);
  }

  // Installs a printer (its driver too); one of that name left behind by an earlier run goes first.
  void InstallPrinter(const std::string& name, const std::wstring& port, const std::string& driver) {
    InstallDriver(driver);
    std::wstring wideName = tq::NativePath(name).wstring(), widePort = port;
    std::wstring wideDriver = tq::NativePath(driver).wstring();
    Delete(wideName);
    std::wstring processor = L"WinPrint", datatype = L"RAW";
    PRINTER_INFO_2W info{};
    info.pPrinterName = wideName.data();
    info.pPortName = widePort.data();
    info.pDriverName = wideDriver.data();
    info.pPrintProcessor = processor.data();
    info.pDatatype = datatype.data();
    const HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info));
    if (!printer) throw std::runtime_error("AddPrinter " + name + ": " + std::to_string(GetLastError()));
    printers_.push_back(printer);
  }

  // Removes every printer and driver this object installed.
  void RemoveAll() {
    for (HANDLE printer : printers_) {
      DeletePrinter(printer);
      ClosePrinter(printer);
    }
    printers_.clear();
    for (auto& d : drivers_) DeletePrinterDriverW(nullptr, nullptr, d.data());
    drivers_.clear();
  }

 private:
  static void Delete(std::wstring& name) {
    HANDLE old = nullptr;
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (OpenPrinterW(name.data(), &old, &access)) {
      DeletePrinter(old);
      ClosePrinter(old);
    }
  }

  std::vector<HANDLE> printers_;
  std::vector<std::wstring> drivers_;
};

}  // namespace tqtest
