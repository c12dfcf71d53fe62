#include <cups/cups.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/Printers.h"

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
    struct Shared {
      std::mutex mutex;
      std::condition_variable done;
      bool finished = false;
      std::vector<PrinterInfo> printers;
    };
    auto shared = std::make_shared<Shared>();
    std::thread worker([shared, timeout = timeout_] {
      std::vector<PrinterInfo> printers;
      try {
        printers = QueryCups(timeout);
      } catch (...) {
        printers.clear();
      }
      std::lock_guard lock(shared->mutex);
      shared->printers = std::move(printers);
      shared->finished = true;
      shared->done.notify_all();
    });

    std::unique_lock lock(shared->mutex);
    if (shared->done.wait_for(lock, timeout_, [&] { return shared->finished; })) {
      lock.unlock();
      worker.join();
      return std::move(shared->printers);
    }
    // The server has not answered in time: leave the worker to finish (its connection times
    // out by itself) and show no printers rather than freeze the window that asked.
    lock.unlock();
    worker.detach();
    return {};
  }

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<PrinterList> MakePrinterList(std::chrono::milliseconds timeout) {
  return std::make_unique<CupsPrinterList>(timeout);
}

}  // namespace tq
