#include "platform/ComponentRegistration.h"

namespace tq {
namespace {

// Linux has no component registration. A file named like a registration tool in the system
// folder (which every member of the group may write) is never run: it would run as every user
// who starts the program, root included.
class NoComponentRegistration final : public ComponentRegistration {
 public:
  void Register(const std::string&, std::string_view) override {}
};

}  // namespace

std::unique_ptr<ComponentRegistration> MakeComponentRegistration() {
  return std::make_unique<NoComponentRegistration>();
}

}  // namespace tq
