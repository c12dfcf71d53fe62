#include "startup/UpdatePass.h"

#include "platform/Downloader.h"
#include "platform/PlatformServices.h"
#include "settings/Settings.h"
#include "startup/FetchComponent.h"

namespace tq {

void RegisterComponent(PlatformServices& services, std::string_view fileName) {
  if (services.registration) services.registration->Register(SystemDirectory(), fileName);
}

bool RunUpdatePass(PlatformServices& services, const std::function<void(int)>& progress,
                   std::optional<FolderNotWritable>* notWritable, std::optional<UpdateKeyError>* keyError) {
  bool changed = false;
  // Read once: every fetch of the pass asks the same location.
  const std::string location = ReadSetting(REG_HTTPLOC);
  if (location.empty()) return changed;
  // And one update key for all of them, read at the first.
  const std::unique_ptr<DownloadPass> pass = services.downloaders->BeginPass();

  std::optional<UpdateKeyError> unusableKey;
  const auto fetch = [&](std::string_view fileName, int32_t toSystemFolder) {
    // Without a usable key every fetch would be refused alike: the rest keep their old copies.
    if (unusableKey) return false;
    try {
      return FetchComponentFrom(services, location, fileName, toSystemFolder, false, "");
    } catch (const FolderNotWritable& e) {
      if (notWritable && !*notWritable) *notWritable = e;
      return false;
    } catch (const UpdateKeyError& e) {
      unusableKey = e;
      if (keyError) *keyError = e;
      return false;
    }
  };

  RegisterComponent(services, kDownloaderFile);
  progress(1);
  int step = 1;
  for (std::string_view component : kComponentFiles) {
    if (fetch(component, 1)) changed = true;
    // Registered whatever the fetch returned.
    RegisterComponent(services, component);
    progress(++step);
  }
  // A new picture never leads to a restart.
  fetch(kStartupPicture, 0);
  progress(5);
  return changed;
}

}  // namespace tq
