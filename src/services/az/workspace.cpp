/*
 * Converts a Log Analytics workspace between JSON and the Workspace struct, and joins the names or
 * customer ids of several workspaces into one string. Reading first checks for an object, then
 * takes name, resourceGroup and customerId in that order, returning the error of the first that
 * fails, and finally the optional subscription_id. Writing emits the four keys in a fixed order,
 * so a written object reads back equal.
 */
#include "services/az/workspace.hpp"

namespace qor::az {
namespace {

// A null member counts as missing, so {"name":null} gives a "missing" error rather than a type
// error; both messages name the key.
std::expected<std::string, std::string> required_string(const support::Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::unexpected(std::string("missing \"") + key + "\"");
  if (!it->is_string()) return std::unexpected(std::string("\"") + key + "\" is not a string");
  return it->get<std::string>();
}

}  // namespace

std::expected<Workspace, std::string> workspace_from_json(const support::Json& j) {
  if (!j.is_object()) return std::unexpected(std::string("a workspace must be a JSON object"));
  Workspace w;
  auto name = required_string(j, "name");
  if (!name) return std::unexpected(name.error());
  auto group = required_string(j, "resourceGroup");
  if (!group) return std::unexpected(group.error());
  auto customer = required_string(j, "customerId");
  if (!customer) return std::unexpected(customer.error());
  w.name = std::move(*name);
  w.resource_group = std::move(*group);
  w.customer_id = std::move(*customer);
  // Missing or null: the CLI never prints it, discovery fills it in.
  if (auto it = j.find("subscription_id"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(std::string("\"subscription_id\" is not a string"));
    w.subscription_id = it->get<std::string>();
  }
  return w;
}

support::OrderedJson workspace_to_json(const Workspace& w) {
  support::OrderedJson j = support::OrderedJson::object();
  j["name"] = w.name;
  j["resourceGroup"] = w.resource_group;
  j["customerId"] = w.customer_id;
  j["subscription_id"] = w.subscription_id;
  return j;
}

namespace {
template <class Part>
std::string joined(const std::vector<Workspace>& workspaces, const char* between, Part part) {
  std::string out;
  for (const Workspace& w : workspaces) {
    if (!out.empty()) out += between;
    out += part(w);
  }
  return out;
}
}  // namespace

std::string joined_names(const std::vector<Workspace>& workspaces) {
  return joined(workspaces, " + ", [](const Workspace& w) -> const std::string& { return w.name; });
}

// Unlike joined_names the separator has no spaces, e.g. "id-1+id-2".
std::string joined_ids(const std::vector<Workspace>& workspaces) {
  return joined(workspaces, "+", [](const Workspace& w) -> const std::string& { return w.customer_id; });
}

}  // namespace qor::az
