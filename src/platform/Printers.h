#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tq {

struct PrinterInfo {
  std::string deviceName;  // the queue name, with "/instance" where there is one
  std::string port;        // the device URI
  std::string driver;      // the make and model
};

// The installed printers, in one stable order. A print server that is down or slow gives an
// empty list within a few seconds; never throws.
class PrinterList {
 public:
  virtual ~PrinterList() = default;
  virtual std::vector<PrinterInfo> InstalledPrinters() = 0;
};

// The platform's printer list: every queue (and every saved instance of one) with its device as
// the port and its make and model as the driver, sorted by queue name, then instance. A print
// server that has not answered within `timeout` is given up on (the query is left to finish on
// its own), so the dialog that asks never waits much longer than that.
std::unique_ptr<PrinterList> MakePrinterList(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

}  // namespace tq
