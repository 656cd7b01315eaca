// The window arrives with the shell; until then the program only reports its version.
#include <cstdio>

#include "support/build_settings.hpp"

int main() {
  std::printf("qor-analytics %s\n", qor::build::kVersion);
  return 0;
}
