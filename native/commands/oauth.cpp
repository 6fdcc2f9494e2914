// The OAuth module: so far only the HTTP client its sign-in commands will
// share (commands/app_states.h).
#include "commands/app_states.h"
#include "commands/common/module.h"

namespace zelk {

const Module& oauth_module() {
  static const Module module{
      "oauth", {}, [](AppBuilder& b, const AppContext&) { b.manage(std::make_shared<SharedHttpClient>()); }, {}};
  return module;
}

}  // namespace zelk
