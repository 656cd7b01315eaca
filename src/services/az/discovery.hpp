#pragma once
// Workspace discovery: every Log Analytics workspace of every subscription the signed-in
// account can see, with the subscriptions that could not be read.
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "services/az/workspace.hpp"
#include "support/json.hpp"
#include "support/settings.hpp"

namespace qor::az {

struct Subscription {
  std::string id;
  std::string name;  // empty when the CLI gives none
  bool operator==(const Subscription&) const = default;
};

// "id" is a required string, "name" an optional one (missing or null: empty).
std::expected<Subscription, std::string> subscription_from_json(const support::Json& j);

// A subscription whose workspaces could not be listed.
struct SubscriptionError {
  std::string subscription;     // the subscription's name, as the user knows it
  std::string subscription_id;  // its id
  std::string message;          // one line saying why
  bool expired = false;         // the reason is an expired sign-in
  bool operator==(const SubscriptionError&) const = default;
};

struct WorkspaceScan {
  std::vector<Workspace> workspaces;      // in discovery order
  std::vector<SubscriptionError> failed;  // in subscription order
  std::size_t subscription_count = 0;     // how many subscriptions the account listed
  std::vector<Subscription> subscriptions = {};  // the ones listed, in order (their names for showing)
  bool operator==(const WorkspaceScan&) const = default;
};

// Lists the subscriptions, then the workspaces of each, one CLI call after the other.
// One subscription that can't be read lands in `failed` and does not spoil the others; the
// whole call fails only when the subscription list itself can't be had or `az` can't start.
// Blocking; every call is killed after settings.token_timeout.
std::expected<WorkspaceScan, std::string> list_workspaces(const Settings& settings);

}  // namespace qor::az
