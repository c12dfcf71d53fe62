#pragma once
#include <chrono>
#include <memory>

#include "platform/Printers.h"

namespace tq {

// The installed printers as the local CUPS server lists them: every queue (and every saved
// instance of one) with its device URI as the port and its make and model as the driver,
// sorted by queue name, then instance. A server that is down gives an empty list; one that has
// not answered within `timeout` is given up on (the query is left to finish on its own), so
// the dialog that asks never waits much longer than that.
std::unique_ptr<PrinterList> MakeCupsPrinterList(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

}  // namespace tq
