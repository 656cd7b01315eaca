#pragma once
// A stand-in for the Azure CLI, for the demo: it answers the command lines the program
// runs from a scenario file, in the shapes the real CLI prints. The only state it keeps is
// whether the user is signed in, in "<scenario>.state" next to the scenario.
//
// Scenario (JSON):
//   {"signed_in": "yes" | "no" | "expired",            // until `az login` / `az logout`
//    "user": {"name": "demo@shop.example", "object_id": "<guid>", "tenant_id": "<guid>"},
//    "login_delay_ms": 1500, "token_minutes": 60,
//    "subscriptions": [{"id": "<guid>", "name": "Shop Production", "default": true,
//                       "workspaces": [{"name", "resourceGroup", "customerId", "location"}],
//                       "error": "ERROR: ..."}],     // the workspace listing fails with this
//    "apps": [{"name": "inventory-func", "subscription": "<guid>", "resourceGroup": "rg",
//              "kind": "functionapp",
//              "references": {"SqlConnection": {"status": "AccessToKeyVaultDenied", "details": "..."}}}],
//    "role_assignment_error": "ERROR: ..."}              // optional
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qor::azstandin {

struct Outcome {
  int exit_code = 0;
  std::string out;
  std::string err;
  bool operator==(const Outcome&) const = default;
};

// Runs one command line (without the program name) against the scenario at `now`
// (seconds since the epoch). `az login` waits for the scenario's login delay.
Outcome run(const std::vector<std::string>& args, const std::filesystem::path& scenario, std::int64_t now);

std::filesystem::path state_path(const std::filesystem::path& scenario);

}  // namespace qor::azstandin
