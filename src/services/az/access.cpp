/*
 * Runs Azure CLI calls through detail::run_az for two jobs: giving the signed-in user the Log
 * Analytics Reader role on one workspace, and listing app settings whose Key Vault references are
 * not resolved. The grant checks each workspace part as a scope segment, asks the CLI for the
 * user's object id, then creates the role assignment; the first failure stops the sequence and
 * becomes the error text. The Key Vault check turns each app name into a resource id, fetches that
 * id's config references through settings.arm_base, and hands the parsed answer to
 * parse_config_references, dropping any app whose step fails.
 */
#include "services/az/access.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "services/az/run_az.hpp"
#include "support/utf8.hpp"

namespace qor::az {
namespace {

// Upper bound on app name length in bytes; is_checkable_app_name rejects names of 91 bytes or
// more.
constexpr std::size_t kMaxAppName = 90;
// Appended to an app's resource id, which follows settings.arm_base, to form the URL fetched with
// az rest.
constexpr std::string_view kConfigReferencesPath =
    "/config/configreferences/appsettings?api-version=2022-03-01";

// A workspace record may come from the history file. Its parts become path segments of the
// role assignment's scope, so a segment must not be able to step into another path.
std::optional<std::string> scope_segment_problem(std::string_view what, std::string_view value) {
  if (detail::reads_file(value)) return detail::refused_value(what, value);
  // A slash would add path segments, and "?" or "#" would end the path, so "rg/providers/x" and
  // "wl?x=1" are refused; "." and ".." are refused only as whole values.
  if (value.find_first_of("/?#") != std::string_view::npos || value == "." || value == "..") {
    return "refused " + std::string(what) + " \"" + std::string(value) +
           "\" — it would change the scope of the role assignment";
  }
  return std::nullopt;
}

// The resource id of the app, or nothing when the lookup fails in any way.
std::optional<std::string> app_resource_id(const Settings& settings,
                                           const std::string& subscription_id,
                                           const std::string& app) {
  auto run = detail::run_az(settings, {"resource", "list", "--name", app, "--resource-type",
                                       "Microsoft.Web/sites", "--subscription", subscription_id,
                                       "--query", "[].id", "--output", "json"});
  // A start failure, a timeout and a nonzero exit all count as not found, and no error text is
  // kept.
  if (!run || !run->success()) return std::nullopt;
  auto parsed = support::parse(run->out);
  // An empty list means no site of that name exists in the subscription.
  if (!parsed || !parsed->is_array() || parsed->empty()) return std::nullopt;
  // Every element must be a string, not just the first, so an answer such as [42] yields nothing.
  for (const auto& id : *parsed) {
    if (!id.is_string()) return std::nullopt;
  }
  // When several sites match, the first id listed is the one used.
  return (*parsed)[0].get<std::string>();
}

}  // namespace

std::expected<void, std::string> grant_self_log_analytics_reader(const Settings& settings,
                                                                 const Workspace& workspace) {
  // All three parts are checked before any CLI call runs, so a refused workspace costs no call;
  // the pairs bind references to the workspace's own strings.
  for (auto [what, value] : {std::pair<std::string_view, const std::string&>{
                                 "subscription id", workspace.subscription_id},
                             {"resource group", workspace.resource_group},
                             {"workspace name", workspace.name}}) {
    if (auto problem = scope_segment_problem(what, value)) return std::unexpected(*problem);
  }

  auto user = detail::run_az(settings,
                             {"ad", "signed-in-user", "show", "--query", "id", "--output", "tsv"});
  // Here run_az itself failed, for example because the program could not be started.
  if (!user) return std::unexpected("az ad signed-in-user show failed: " + user.error().message);
  // This is checked before success(), so a timeout gets its own message naming the limit.
  if (user->timed_out) {
    return std::unexpected("az ad signed-in-user show did not answer within " +
                           detail::limit_text(settings.token_timeout));
  }
  if (!user->success()) {
    return std::unexpected(detail::failure_text("az ad signed-in-user show", *user));
  }
  // Surrounding whitespace, such as the trailing newline of tsv output, is trimmed before the id
  // is used as an argument.
  std::string object_id(support::utf8::trim(user->out));
  // The object id comes from CLI output and is passed back as an argument, so it gets the same
  // file-read check as the workspace parts.
  if (detail::reads_file(object_id)) {
    return std::unexpected(detail::refused_value("user object id", object_id));
  }

  // Segments are joined without escaping, which relies on the checks above; an empty subscription
  // id passes them and gives "/subscriptions//resourceGroups/...", which is left for the CLI to
  // reject.
  std::string scope = "/subscriptions/" + workspace.subscription_id + "/resourceGroups/" +
                      workspace.resource_group +
                      "/providers/Microsoft.OperationalInsights/workspaces/" + workspace.name;
  auto assigned = detail::run_az(
      settings, {"role", "assignment", "create", "--subscription", workspace.subscription_id,
                 "--role", "Log Analytics Reader", "--assignee-object-id", object_id,
                 "--assignee-principal-type", "User", "--scope", scope});
  if (!assigned) {
    return std::unexpected("az role assignment create failed: " + assigned.error().message);
  }
  if (assigned->timed_out) {
    return std::unexpected("az role assignment create did not answer within " +
                           detail::limit_text(settings.token_timeout));
  }
  if (!assigned->success()) {
    return std::unexpected(detail::failure_text("az role assignment create", *assigned));
  }
  // Success only means the CLI exited cleanly; its output is not read.
  return {};
}

bool is_checkable_app_name(std::string_view name) {
  // A leading "-" is refused so that the name cannot be taken for a CLI option.
  if (name.empty() || name.size() > kMaxAppName || name.front() == '-') return false;
  // Bytes are tested one at a time, so any non-ASCII byte, space, slash or "@" fails the check.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_';
  });
}

std::vector<KeyVaultRef> unresolved_key_vault_refs(const Settings& settings,
                                                   const std::string& subscription_id,
                                                   const std::vector<std::string>& apps) {
  std::vector<KeyVaultRef> result;
  // A background check: a subscription id we won't pass on simply yields nothing.
  if (detail::reads_file(subscription_id)) return result;
  for (const std::string& app : apps) {
    // Refused names are skipped without any CLI call.
    if (!is_checkable_app_name(app)) continue;
    auto id = app_resource_id(settings, subscription_id, app);
    // The id is appended to the management host, so it has to be a path of that host.
    if (!id || !id->starts_with('/')) continue;
    std::string url = settings.arm_base + *id + std::string(kConfigReferencesPath);
    // The whole URL is checked as well, because the id came from CLI output and could carry a
    // value the CLI would read as a file.
    if (detail::reads_file(url)) continue;
    auto run = detail::run_az(settings, {"rest", "--method", "get", "--url", url, "--output", "json"});
    // A failing fetch or one with a nonzero exit drops this app, even if it printed output.
    if (!run || !run->success()) continue;
    auto answer = support::parse(run->out);
    if (!answer) continue;
    for (KeyVaultRef& ref : parse_config_references(app, *answer)) {
      // Status is compared ignoring ASCII case, so "Resolved", "resolved" and "RESOLVED" are all
      // dropped; results stay grouped by app in input order, and each group is sorted by setting.
      if (!support::utf8::iequals_ascii(ref.status, "resolved")) result.push_back(std::move(ref));
    }
  }
  return result;
}

std::vector<KeyVaultRef> parse_config_references(const std::string& app,
                                                 const support::Json& answer) {
  std::vector<KeyVaultRef> refs;
  // Any answer that is not an object, such as an array, yields no references.
  if (!answer.is_object()) return refs;
  auto sorted = [&refs] {
    // nlohmann keeps object members in byte order already; the stable sort keeps that promise
    // explicit should the reader ever change, and orders the collection form too.
    std::stable_sort(refs.begin(), refs.end(), [](const KeyVaultRef& a, const KeyVaultRef& b) {
      return a.setting < b.setting;
    });
    // This moves the vector out, so it is called only as the final return of a branch.
    return std::move(refs);
  };
  auto add = [&](std::string setting, const support::Json& properties) {
    // Entries without an object body or a string status are skipped silently; a details value that
    // is not a string leaves details empty.
    if (!properties.is_object()) return;
    auto status = properties.find("status");
    if (status == properties.end() || !status->is_string()) return;
    KeyVaultRef ref;
    ref.app = app;
    ref.setting = std::move(setting);
    ref.status = status->get<std::string>();
    if (auto details = properties.find("details"); details != properties.end() && details->is_string()) {
      ref.details = details->get<std::string>();
    }
    refs.push_back(std::move(ref));
  };
  // The service answers this api-version with a collection: {"value":[{"name": setting,
  // "properties": {"status", "details", ...}}]}. Older answers keep a map under "properties".
  if (auto value = answer.find("value"); value != answer.end() && value->is_array()) {
    for (const auto& item : *value) {
      if (!item.is_object()) continue;
      auto name = item.find("name");
      auto properties = item.find("properties");
      // Items without a string name or without properties are skipped; properties of the wrong
      // type are rejected later by add.
      if (name == item.end() || !name->is_string() || properties == item.end()) continue;
      // A child resource may be named with its parents ("site/appsettings/Setting").
      std::string setting = name->get<std::string>();
      // Only the part after the last slash is kept: "site/appsettings/b" becomes "b".
      if (auto slash = setting.rfind('/'); slash != std::string::npos) setting.erase(0, slash + 1);
      add(std::move(setting), *properties);
    }
    // The collection form returns here; a "value" that is not an array falls through to the map
    // forms.
    return sorted();
  }
  auto props = answer.find("properties");
  if (props == answer.end()) return refs;
  // By default the properties object itself is treated as the map from setting to entry.
  const support::Json* table = &*props;
  if (props->is_object()) {
    // When configReferences is present it is used even if it is not an object; in that case
    // nothing is returned, even if sibling entries exist.
    if (auto inner = props->find("configReferences"); inner != props->end()) table = &*inner;
  }
  if (!table->is_object()) return refs;
  // Each member name becomes the setting name unchanged.
  for (const auto& [setting, value] : table->items()) add(setting, value);
  return sorted();
}

}  // namespace qor::az
