// az: the demo's stand-in for the Azure CLI. It answers from the scenario file named by
// QOR_AZ_SCENARIO; see standin.hpp for the scenario's form.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "az/standin.hpp"
#include "support/time.hpp"

int main(int argc, char** argv) {
  const char* scenario = std::getenv("QOR_AZ_SCENARIO");
  if (!scenario || !*scenario) {
    std::fputs("ERROR: this az is the qor-analytics demo stand-in; set QOR_AZ_SCENARIO to a scenario file\n", stderr);
    return 2;
  }
  const auto outcome =
      qor::azstandin::run(std::vector<std::string>(argv + 1, argv + argc), scenario, qor::support::now_s());
  std::fwrite(outcome.out.data(), 1, outcome.out.size(), stdout);
  std::fwrite(outcome.err.data(), 1, outcome.err.size(), stderr);
  return outcome.exit_code;
}
