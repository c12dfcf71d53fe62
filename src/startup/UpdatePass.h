#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Downloader.h"

namespace tq {

struct PlatformServices;

// The shared components the pass brings up to date in the system folder, in this order, and
// the start-up picture it brings into the program folder.
inline constexpr std::string_view kDownloaderFile = "TQDown.DLL";
inline constexpr std::string_view kComponentFiles[] = {"TQOCX.OCX", "TQDLL.DLL", "TQRDO.DLL"};
inline constexpr std::string_view kStartupPicture = "MainBack.jpg";

// Registers a file in the system folder through the platform's component registration (on
// Windows the system folder's regsvr32, minimized, not waited for; nothing on Linux). StartError
// goes to the caller.
void RegisterComponent(PlatformServices& services, std::string_view fileName);

// The update pass: with REG_HTTPLOC set, registers the downloader, fetches and registers the
// three components, fetches the start-up picture, reporting the progress values 1..5 as it
// goes. With REG_HTTPLOC empty it does nothing and reports nothing. Returns the changed flag:
// true when one of the three components was replaced (the picture never counts).
// A folder this user may not write does not stop the pass: the old copies stay, the pass goes on
// as for server trouble, and the first such folder is handed back through `notWritable` (when
// given) to be told once. An update key that cannot be read or used does not stop it either:
// nothing more is fetched, the old copies stay, the registrations and the progress run to their
// end, and the error is handed back through `keyError` (when given). Every other DownloadError
// and StartError reaches the caller.
bool RunUpdatePass(PlatformServices& services, const std::function<void(int)>& progress,
                   std::optional<FolderNotWritable>* notWritable = nullptr,
                   std::optional<UpdateKeyError>* keyError = nullptr);

}  // namespace tq
