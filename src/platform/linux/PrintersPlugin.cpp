// The printing plugin (libtqprinters.so): the printer list over libcups, loaded when the printer
// dialog first asks for the installed printers (LazyPrinters.cpp).
#include "platform/Printers.h"

extern "C" __attribute__((visibility("default"))) tq::PrinterList* tq_plugin_printer_list(long long timeoutMs) {
  return tq::MakePrinterList(std::chrono::milliseconds(timeoutMs)).release();
}
