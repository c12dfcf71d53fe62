#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace tq {

// Registers a shared component the update pass has put in the system folder, as the platform
// does it: on Windows the system folder's regsvr32 is started for the file, minimized and not
// waited for. Linux has no component registration: its implementation does nothing, and never
// runs a file it finds in the group-writable system folder.
class ComponentRegistration {
 public:
  virtual ~ComponentRegistration() = default;
  // Throws StartError when the registration tool cannot be started.
  virtual void Register(const std::string& systemFolder, std::string_view fileName) = 0;
};

std::unique_ptr<ComponentRegistration> MakeComponentRegistration();

}  // namespace tq
