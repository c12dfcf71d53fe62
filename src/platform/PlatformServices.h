#pragma once
#include <memory>
#include <string>

#include "platform/ComponentRegistration.h"
#include "platform/Downloader.h"
#include "platform/MessageBoxService.h"
#include "platform/Printers.h"
#include "platform/ProcessLauncher.h"
#include "platform/ProcessTable.h"
#include "platform/WebBrowser.h"

namespace tq {

// What acts on the outside world, built once by the program's main and handed to the windows.
// Tests fill it with real implementations where they run here and small fakes where not.
struct PlatformServices {
  std::unique_ptr<MessageBoxService> messages;
  std::unique_ptr<ProcessLauncher> launcher;
  std::unique_ptr<DownloaderFactory> downloaders;
  std::unique_ptr<ProcessTable> processes;
  std::unique_ptr<WindowActivator> windows;
  std::unique_ptr<PrinterList> printers;
  std::unique_ptr<ComponentRegistration> registration;
  std::unique_ptr<WebBrowser> browser;
  // The program folder (the machine root's programs/, without a trailing separator), where the
  // start-up picture and the suite's programs are downloaded and started from; and the installed
  // executable, resolved once at start (what a restart starts).
  std::string programFolder;
  std::string executablePath;
};

// The platform's services: launcher, downloader (checking signatures with the update key the
// settings hold), process table, window activation, printers, component registration, browser,
// and the running executable's folder. The message-box service is left empty: the program's
// main puts the Qt one in.
std::unique_ptr<PlatformServices> MakePlatformServices();

}  // namespace tq
