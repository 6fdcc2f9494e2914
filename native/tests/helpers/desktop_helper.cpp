// The desktop start as the program runs it, with the headless backend in
// place of the window (no display): the tests start it in folders of their
// own and end it as a desktop session would.
#include <memory>

#include "lib/desktop.h"
#include "platform/headless/headless.h"

int main(int argc, char** argv) {
  zelk::DesktopOptions desktop;
  desktop.args.assign(argv, argv + argc);
  desktop.make_backend = [](const zelk::AppPaths&, std::function<void(zelk::Invocation)>) {
    return std::make_unique<zelk::platform::HeadlessBackend>();
  };
  return zelk::run_desktop(std::move(desktop));
}
