// The printer list the program holds from its start: the printing library (libcups, with its TLS
// and Kerberos libraries) is loaded only when the printers are first asked for, from the printing
// plugin (PrintersPlugin.cpp over CupsPrinters.cpp).
#include <memory>
#include <mutex>

#include "platform/Log.h"
#include "platform/Printers.h"
#include "platform/linux/Plugin.h"

namespace tq {
namespace {

class LazyPrinterList final : public PrinterList {
 public:
  explicit LazyPrinterList(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  std::vector<PrinterInfo> InstalledPrinters() override {
    std::call_once(loaded_, [this] {
      try {
        using Make = PrinterList* (*)(long long);
        auto make = reinterpret_cast<Make>(plugins::PluginSymbol("libtqprinters.so", "tq_plugin_printer_list"));
        real_.reset(make(static_cast<long long>(timeout_.count())));
      } catch (const std::exception& e) {
        Log(LogLevel::Warning, std::string("the printers cannot be listed: ") + e.what());
      }
    });
    // Without the plugin there is no printer to list, as with a print server that is down.
    return real_ ? real_->InstalledPrinters() : std::vector<PrinterInfo>{};
  }

 private:
  std::chrono::milliseconds timeout_;
  std::once_flag loaded_;
  std::unique_ptr<PrinterList> real_;
};

}  // namespace

std::unique_ptr<PrinterList> MakePrinterList(std::chrono::milliseconds timeout) {
  return std::make_unique<LazyPrinterList>(timeout);
}

}  // namespace tq
