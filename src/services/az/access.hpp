#pragma once
// Access repair (give the signed-in user read access to a workspace) and the check of an
// app's Key Vault references. Both run CLI calls one after the other and block.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "services/az/workspace.hpp"
#include "support/json.hpp"
#include "support/settings.hpp"

namespace qor::az {

// An app setting whose Key Vault reference does not resolve.
struct KeyVaultRef {
  std::string app;      // the app name it was found for
  std::string setting;  // the app setting holding the reference
  std::string status;   // Azure's resolution status
  std::string details;  // Azure's explanation; empty when it gives none
  bool operator==(const KeyVaultRef&) const = default;
};

// Assigns the built-in role "Log Analytics Reader" on exactly this workspace to the signed-in
// user. Does not wait for the role to take effect.
std::expected<void, std::string> grant_self_log_analytics_reader(const Settings& settings,
                                                                 const Workspace& workspace);

// An app name we are willing to pass to the CLI: 1 to 90 bytes of ASCII letters, digits,
// "-", "." and "_", not starting with "-".
bool is_checkable_app_name(std::string_view name);

// For each acceptable app name, in order: the Key Vault references of its app settings whose
// status is not "resolved" (ignoring ASCII case). An app that can't be looked up or read
// contributes nothing; no failure is reported.
std::vector<KeyVaultRef> unresolved_key_vault_refs(const Settings& settings,
                                                   const std::string& subscription_id,
                                                   const std::vector<std::string>& apps);

// Every reference of a configreferences answer (all statuses), sorted by setting name
// byte by byte; equal names keep their order.
std::vector<KeyVaultRef> parse_config_references(const std::string& app,
                                                 const support::Json& answer);

}  // namespace qor::az
