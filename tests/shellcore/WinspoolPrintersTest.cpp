// The installed printers as the Windows print spooler lists them. Under Wine the prefix's own
// spooler starts with none; the test installs a driver and printers through the spooler's own
// calls (the driver file is Wine's PostScript driver) and removes them afterwards.
#include <windows.h>
// (after windows.h)
#include <gtest/gtest.h>
#include <winspool.h>

#include "platform/Paths.h"
#include "platform/Printers.h"

namespace {

using namespace std::chrono_literals;

class SpoolerPrinters : public ::testing::Test {
 protected:
  void TearDown() override {
    for (HANDLE printer : added_) {
      DeletePrinter(printer);
      ClosePrinter(printer);
    }
    if (driverAdded_) DeletePrinterDriverW(nullptr, nullptr, driver_.data());
  }

  void InstallDriver() {
    DRIVER_INFO_3W info{};
    info.cVersion = 3;
    info.pName = driver_.data();
    std::wstring file = L"C:\\windows\\system32\\wineps.drv";
    info.pDriverPath = info.pDataFile = info.pConfigFile = file.data();
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<BYTE*>(&info))) << GetLastError();
    driverAdded_ = true;
  }

  void InstallPrinter(const std::string& name, const wchar_t* port) {
    std::wstring wideName = tq::NativePath(name).wstring(), widePort = port;
    std::wstring processor = L"WinPrint", datatype = L"RAW";
    PRINTER_INFO_2W info{};
    info.pPrinterName = wideName.data();
    info.pPortName = widePort.data();
    info.pDriverName = driver_.data();
    info.pPrintProcessor = processor.data();
    info.pDatatype = datatype.data();
    const HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info));
    ASSERT_TRUE(printer) << name << ": " << GetLastError();
    added_.push_back(printer);
  }

  const std::string tag_ = std::to_string(GetCurrentProcessId());
  std::wstring driver_ = L"TQ Test Driver " + std::to_wstring(GetCurrentProcessId());
  bool driverAdded_ = false;
  std::vector<HANDLE> added_;
};

TEST_F(SpoolerPrinters, NoPrintersGiveAnEmptyList) {
  EXPECT_TRUE(tq::MakePrinterList()->InstalledPrinters().empty()) << "a Wine prefix of its own has no printers";
}

TEST_F(SpoolerPrinters, EachPrinterWithItsPortAndDriverSortedByNameWithoutRegardToCase) {
  InstallDriver();
  const std::string korean = "\xED\x95\x9C\xEA\xB8\x80 " + tag_;  // "한글"
  InstallPrinter("zeta " + tag_, L"FILE:");
  InstallPrinter(korean, L"LPT1:");
  InstallPrinter("Alpha " + tag_, L"LPT2:");
  InstallPrinter("Gamma " + tag_, L"COM1:");
  InstallPrinter("beta " + tag_, L"COM2:");

  const auto printers = tq::MakePrinterList(5000ms)->InstalledPrinters();
  ASSERT_EQ(printers.size(), 5u);
  const std::string driver = "TQ Test Driver " + tag_;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Alpha " + tag_, "LPT2:"}, {"beta " + tag_, "COM2:"}, {"Gamma " + tag_, "COM1:"},
      {"zeta " + tag_, "FILE:"},  {korean, "LPT1:"},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(printers[i].deviceName, expected[i].first) << i;
    EXPECT_EQ(printers[i].port, expected[i].second) << i;
    EXPECT_EQ(printers[i].driver, driver) << i;
  }
}

}  // namespace
