#pragma once
// One Log Analytics workspace. Two workspaces are the same when their customer ids match.
#include <expected>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace qor::az {

struct Workspace {
  std::string name;
  std::string resource_group;   // "resourceGroup"
  std::string customer_id;      // "customerId": the workspace GUID, its identity everywhere
  std::string subscription_id;  // "subscription_id": filled in by discovery
  bool operator==(const Workspace&) const = default;
};

// Reads "name", "resourceGroup", "customerId" (required strings) and "subscription_id"
// (optional, empty when missing); other members are ignored.
std::expected<Workspace, std::string> workspace_from_json(const support::Json& j);
// Exactly the four keys, in the order name, resourceGroup, customerId, subscription_id.
support::OrderedJson workspace_to_json(const Workspace& w);

// Workspaces opened together as one: their names, "shop-logs + payments-prod", and their
// customer ids joined by "+" (what the history remembers such a set's values under).
std::string joined_names(const std::vector<Workspace>& workspaces);
std::string joined_ids(const std::vector<Workspace>& workspaces);

}  // namespace qor::az
