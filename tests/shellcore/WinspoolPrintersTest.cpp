// The installed printers as the Windows print spooler lists them. Under Wine the prefix's own
// spooler starts with none; the test installs a driver and printers through the spooler's own
// calls (support/SpoolerPrinters.h) and removes them afterwards.
#include <windows.h>
// (after windows.h)
#include <gtest/gtest.h>
#include <winspool.h>

#include "platform/Printers.h"
#include "support/SpoolerPrinters.h"

namespace {

using namespace std::chrono_literals;

class SpoolerPrinters : public ::testing::Test {
 protected:
  const std::string tag_ = std::to_string(GetCurrentProcessId());
  const std::string driver_ = "TQ Test Driver " + tag_;
  tqtest::SpoolerPrinters spooler_;
};

TEST_F(SpoolerPrinters, NoPrintersGiveAnEmptyList) {
  EXPECT_TRUE(tq::MakePrinterList()->InstalledPrinters().empty()) << "a Wine prefix of its own has no printers";
}

TEST_F(SpoolerPrinters, EachPrinterWithItsPortAndDriverSortedByNameWithoutRegardToCase) {
  const std::string korean = "\xED\x95\x9C\xEA\xB8\x80 " + tag_;  // "한글"
  spooler_.InstallPrinter("zeta " + tag_, L"FILE:", driver_);
  spooler_.InstallPrinter(korean, L"LPT1:", driver_);
  spooler_.InstallPrinter("Alpha " + tag_, L"LPT2:", driver_);
  spooler_.InstallPrinter("Gamma " + tag_, L"COM1:", driver_);
  spooler_.InstallPrinter("beta " + tag_, L"COM2:", driver_);

  const auto printers = tq::MakePrinterList(5000ms)->InstalledPrinters();
  ASSERT_EQ(printers.size(), 5u);
  const std::string& driver = driver_;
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
