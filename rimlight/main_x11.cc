// rimlight on X11.
#include "rimlight/rimlight.h"
#include "rimlight/x11_platform.h"

// Runs the shared program over X11; its exit code is main's.
int main(int argc, char** argv) {
  std::unique_ptr<rimlight::Platform> platform = rimlight::make_x11_platform();
  return rimlight::rimlight_main(*platform, argc, argv);
}
