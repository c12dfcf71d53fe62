// Component registration on Windows: the system folder's regsvr32, silent, minimized, not
// waited for.
//
// The folder is the 32-bit system folder the settings name (the components are 32-bit, and so
// is that folder's regsvr32). Running a tool from it is safe on Windows, where only
// administrators may write the system folder: nobody else can plant a regsvr32 there. On Linux
// the system folder is writable by the suite's group, which is why nothing is run there.
#include "platform/ComponentRegistration.h"
#include "platform/Paths.h"
#include "platform/windows/Launch.h"

namespace tq {
namespace {

class Regsvr32Registration final : public ComponentRegistration {
 public:
  void Register(const std::string& systemFolder, std::string_view fileName) override {
    win::StartProgram({JoinPath(systemFolder, "regsvr32.exe"), "/s", JoinPath(systemFolder, fileName)},
                      WindowStyle::Minimized);
  }
};

}  // namespace

std::unique_ptr<ComponentRegistration> MakeComponentRegistration() { return std::make_unique<Regsvr32Registration>(); }

}  // namespace tq
