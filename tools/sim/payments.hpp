#pragma once
// The payment team's own workspace, beside the shop's: their API logs every payment the shop
// asks for, keyed by the shop's order number under names of their own (OrderRef_s,
// Properties.merchantReference), and their table of payment events happens to share its name
// with the shop's. Their reconciliation job reads the same broken Key Vault reference as two
// of the shop's apps, so the same exception recurs in both workspaces.
#include <cstdint>
#include <string>

#include "sim/generator.hpp"
#include "sim/workspace.hpp"

namespace qor::sim {

struct PaymentsOptions {
  std::uint64_t seed = 7;
  std::string workspace_id = "3d9a7c1e-5b2f-4a8d-9c6e-0f1b2a3c4d5e";
  std::string workspace_name = "payments-prod";
  std::string subscription_id = "8f3e2b71-4c5d-4e6f-9a0b-1c2d3e4f5a6b";
  std::string resource_group = "rg-payments-prod";
};

// The payments workspace for the shop whose facts are given (its orders and its clock).
Workspace generate_payments(const Facts& shop, const PaymentsOptions& options = {});

}  // namespace qor::sim
