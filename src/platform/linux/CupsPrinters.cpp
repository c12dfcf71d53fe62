#include <cups/cups.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "platform/Printers.h"
#include "platform/common/WithinTime.h"

namespace tq {
namespace {

std::string OptionOrEmpty(const cups_dest_t& dest, const char* name) {
  const char* value = cupsGetOption(name, dest.num_options, dest.options);
  return value ? std::string(value) : std::string();
}

struct Entry {
  std::string name;
  std::string instance;
  PrinterInfo info;
};

// One pass over the server's destinations. Runs on a worker thread: the library keeps its
// server choice and last error per thread, and the connection times out on its own, so a
// worker that was given up on still ends.
std::vector<PrinterInfo> QueryCups(std::chrono::milliseconds timeout) {
  const int msec = static_cast<int>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 1));
  const char* server = cupsServer();  // also settles the port of a "host:port" server
  http_t* http = httpConnect2(server, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, msec, nullptr);
  if (!http) return {};
  // Without a callback every wait on the connection gives up after this many seconds.
  httpSetTimeout(http, std::max(1.0, msec / 1000.0), nullptr, nullptr);

  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(http, &dests);
  std::vector<Entry> entries;
  entries.reserve(count > 0 ? count : 0);
  for (int i = 0; i < count; ++i) {
    const cups_dest_t& d = dests[i];
    Entry e;
    e.name = d.name ? d.name : "";
    e.instance = d.instance ? d.instance : "";
    e.info.deviceName = e.instance.empty() ? e.name : e.name + "/" + e.instance;
    e.info.port = OptionOrEmpty(d, "device-uri");
    e.info.driver = OptionOrEmpty(d, "printer-make-and-model");
    entries.push_back(std::move(e));
  }
  cupsFreeDests(count, dests);
  httpClose(http);

  // Queue names are compared without regard to case, as the server treats them; the exact
  // spelling and then the instance (a queue's own entry before its instances) settle ties, so
  // the order never depends on the server's reply.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const int c = strcasecmp(a.name.c_str(), b.name.c_str());
    if (c != 0) return c < 0;
    return std::tie(a.name, a.instance) < std::tie(b.name, b.instance);
  });
  std::vector<PrinterInfo> result;
  result.reserve(entries.size());
  for (auto& e : entries) result.push_back(std::move(e.info));
  return result;
}

class CupsPrinterList final : public PrinterList {
 public:
  explicit CupsPrinterList(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  std::vector<PrinterInfo> InstalledPrinters() override {
    // A server that has not answered in time: the query is left to finish (its connection times
    // out by itself) and no printers are shown rather than freeze the window that asked.
    return ResultWithin<std::vector<PrinterInfo>>(timeout_, [timeout = timeout_] { return QueryCups(timeout); });
  }

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<PrinterList> MakePrinterList(std::chrono::milliseconds timeout) {
  return std::make_unique<CupsPrinterList>(timeout);
}

}  // namespace tq
