#pragma once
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

}  // namespace tq
