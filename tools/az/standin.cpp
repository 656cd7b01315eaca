/*
 * Answers Azure CLI command lines from a JSON scenario file. run splits the arguments into a Cmd,
 * reads the scenario object and hands both to a Standin that routes on the command words. Each
 * handler builds a CLI-shaped JSON answer from the scenario and passes it through emit, which
 * applies --query and then --output. The sign-in state ("yes", "no" or "expired") lives in a file
 * next to the scenario. login and logout rewrite that file, and the calls that need a session read
 * it again on every run. Ids and times come from the now value passed in, so the same clock gives
 * the same output.
 */
#include "az/standin.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "az/jmespath.hpp"

namespace qor::azstandin {

namespace {

// Used when the state is "no"; expired sessions get expired_error() instead.
constexpr const char* kNotSignedIn = "Please run 'az login' to setup account.\n";
// Returned in roleDefinitionId for the role "Log Analytics Reader", one of the two roles
// role_assignment accepts.
constexpr const char* kLogAnalyticsReader = "73c42c96-874c-492b-b04d-ab87d138a893";
constexpr const char* kReader = "acdd72a7-3385-48ef-bd42-f606fba81ae7";

// A parsed command line: words are the leading arguments before the first one that starts with
// "-".
struct Cmd {
  std::string words;  // the command group and name, joined by spaces
  std::map<std::string, std::string> options;
  std::set<std::string> flags;

  // An option given with an empty value returns that empty string, not the fallback.
  std::string opt(const std::string& name, std::string fallback = "") const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
  }
  bool has(const std::string& name) const { return options.contains(name); }
};

// Options that take no value. Every other dash argument consumes the next argument as its value.
const std::set<std::string> kFlags = {"--only-show-errors", "--debug", "--verbose", "--yes", "-y",
                                      "--use-device-code", "--allow-no-subscriptions", "--version", "--help", "-h"};

// Example: ["account","show","-o","tsv","--only-show-errors"] gives words "account show", options
// {--output: tsv} and flags {--only-show-errors}. A value is taken even when it starts with "-",
// and a repeated option keeps its last value. Once options begin, a bare word that is not a value
// is rejected.
std::optional<Cmd> parse_args(const std::vector<std::string>& args, std::string& error) {
  Cmd cmd;
  std::size_t i = 0;
  for (; i < args.size() && !args[i].starts_with("-"); ++i) cmd.words += (cmd.words.empty() ? "" : " ") + args[i];
  for (; i < args.size(); ++i) {
    std::string name = args[i];
    if (name == "-o") name = "--output";
    if (!name.starts_with("-")) {
      error = "unrecognized arguments: " + args[i];
      return std::nullopt;
    }
    if (kFlags.contains(name)) {
      cmd.flags.insert(name);
      continue;
    }
    if (i + 1 >= args.size()) {
      error = "argument " + name + ": expected one argument";
      return std::nullopt;
    }
    cmd.options[name] = args[++i];
  }
  return cmd;
}

// Only ASCII A-Z is folded, which is enough for the ids and names compared below.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Follows the CLI's text style: booleans print as True/False, null as nothing, and numbers through
// dump(), so 30 prints "30".
std::string scalar_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_null()) return "";
  return v.dump();
}

// An object prints its scalar members in key order (ordered_json keeps insertion order), joined by
// tabs; nested objects and arrays are skipped. For example, {"name":"ws","id":"x","tags":{}}
// prints "ws\tx".
std::string tsv_line(const Json& v) {
  if (!v.is_object()) return scalar_text(v);
  std::string line;
  bool first = true;
  for (const auto& [key, value] : v.items()) {
    if (value.is_object() || value.is_array()) continue;
    line += (first ? "" : "\t") + scalar_text(value);
    first = false;
  }
  return line;
}

// Prints a result the way the CLI does: --query first, then --output (json by default).
Outcome emit(const Cmd& cmd, const Json& result) {
  Json value = result;
  // A bad --query exits with 2 before any output is chosen, so nothing reaches stdout.
  if (cmd.has("--query")) {
    auto queried = jmespath(cmd.opt("--query"), result);
    if (!queried) return {2, "", "ERROR: argument --query: " + queried.error() + "\n"};
    value = std::move(*queried);
  }
  const std::string output = cmd.opt("--output", "json");
  // Returns a default-constructed Outcome without looking at the value.
  if (output == "none") return {};
  if (output == "tsv") {
    std::string out;
    // An array prints one line per element, null prints nothing, and any other value prints one
    // line.
    if (value.is_array()) {
      for (const auto& e : value) out += tsv_line(e) + "\n";
    } else if (!value.is_null()) {
      out = tsv_line(value) + "\n";
    }
    return {0, out, ""};
  }
  if (output == "json" || output == "jsonc") return {0, value.dump(2) + "\n", ""};
  // Any other --output value exits with 2, as the CLI's argument check does.
  return {2, "", "ERROR: argument --output/-o: invalid choice: '" + output + "' (choose from 'json', 'jsonc', 'none', 'tsv')\n"};
}

// Every error goes to stderr only, ending in exactly one added newline when the text lacks one.
Outcome error(int code, const std::string& text) { return {code, "", text + (text.ends_with("\n") ? "" : "\n")}; }

// Example: t = 0 gives "1970-01-01T00:00:00.000000+00:00". The fraction is always zero.
std::string iso_utc(std::int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::string(buffer) + ".000000+00:00";
}

// Ids that look like the real ones but come from the clock, so two calls don't collide.
std::string guid_from(std::uint64_t seed) {
  // Two steps of a linear congruential generator from the seed, so the same seed always yields the
  // same id. The format forces a "4" in the third group and sets 0x8000 in the fourth, keeping the
  // usual version and variant shape.
  std::uint64_t a = seed * 6364136223846793005ULL + 1442695040888963407ULL;
  std::uint64_t b = a * 6364136223846793005ULL + 1442695040888963407ULL;
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xfff),
                static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3fff)),
                static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return buffer;
}

class Standin {
 public:
  Standin(Json scenario, std::filesystem::path state, std::int64_t now)
      : s_(std::move(scenario)), state_path_(std::move(state)), now_(now) {}

  // Commands are matched on the exact words. For an unknown command, only the first word is named:
  // "vm list" reports 'vm', and no words at all reports 'az'.
  Outcome dispatch(const Cmd& cmd) {
    const std::string& w = cmd.words;
    if (w.empty() && cmd.flags.contains("--version"))
      return {0, "azure-cli                         2.67.0 (qor-analytics demo stand-in)\n", ""};
    if (w == "account show") return account_show(cmd);
    if (w == "account get-access-token") return get_access_token(cmd);
    if (w == "account list") return account_list(cmd);
    if (w == "login") return login(cmd);
    if (w == "logout") return logout();
    if (w == "monitor log-analytics workspace list") return workspace_list(cmd);
    if (w == "ad signed-in-user show") return signed_in_user(cmd);
    if (w == "role assignment create") return role_assignment(cmd);
    if (w == "resource list") return resource_list(cmd);
    if (w == "rest") return rest(cmd);
    const std::string first = w.substr(0, w.find(' '));
    return error(2, "ERROR: '" + (first.empty() ? std::string("az") : first) +
                        "' is misspelled or not recognized by the system.");
  }

 private:
  // ---- scenario and state --------------------------------------------------------------

  std::string state() const {
    // The state file wins over the scenario's "signed_in", but only when it parses and holds a
    // string there. Any value other than "no" or "expired" counts as signed in.
    std::ifstream in(state_path_);
    if (in) {
      try {
        const Json j = Json::parse(in);
        if (j.contains("signed_in") && j["signed_in"].is_string()) return j["signed_in"].get<std::string>();
      } catch (const std::exception&) {
        // A damaged state file counts as absent.
      }
    }
    return s_.value("signed_in", std::string("yes"));
  }

  // Writes to a .tmp file and then renames it over the state file, so a reader never sees a
  // half-written file. The inner block closes the stream before the rename.
  bool save_state(const std::string& value, std::string& problem) const {
    const std::filesystem::path temp = state_path_.string() + ".tmp";
    {
      std::ofstream out(temp, std::ios::trunc);
      out << Json{{"signed_in", value}}.dump() << "\n";
      if (!out) {
        problem = "could not write " + temp.string();
        return false;
      }
    }
    std::error_code ec;
    std::filesystem::rename(temp, state_path_, ec);
    if (ec) problem = "could not write " + state_path_.string() + ": " + ec.message();
    return !ec;
  }

  // A missing "user", a non-object "user" or a missing key all give the fallback.
  std::string user_field(const char* key, const char* fallback) const {
    const Json user = s_.value("user", Json::object());
    return user.is_object() ? user.value(key, std::string(fallback)) : fallback;
  }
  std::string user_name() const { return user_field("name", "demo@shop.example"); }
  std::string object_id() const { return user_field("object_id", "2f6e4a1c-9b3d-4e75-8a20-c41d7b95e3f8"); }
  std::string tenant() const { return user_field("tenant_id", "d3a1f5c7-2b4e-4c69-9e8f-7a6b5c4d3e2f"); }

  Json subscriptions() const { return s_.value("subscriptions", Json::array()); }

  // The first subscription marked "default": true wins; otherwise the first one; nullptr when
  // there are none. The pointer points into subs, which must outlive it.
  const Json* default_subscription(const Json& subs) const {
    for (const auto& sub : subs)
      if (sub.value("default", false)) return &sub;
    return subs.empty() ? nullptr : &subs[0];
  }

  Json account(const Json& sub, bool is_default) const {
    return Json{{"environmentName", "AzureCloud"},
                {"homeTenantId", tenant()},
                {"id", sub.value("id", "")},
                {"isDefault", is_default},
                {"managedByTenants", Json::array()},
                {"name", sub.value("name", "")},
                {"state", "Enabled"},
                {"tenantDefaultDomain", "shop.example"},
                {"tenantDisplayName", "Shop"},
                {"tenantId", tenant()},
                {"user", {{"name", user_name()}, {"type", "user"}}}};
  }

  Json accounts() const {
    const Json subs = subscriptions();
    const Json* def = default_subscription(subs);
    Json out = Json::array();
    // Compares addresses, not contents, so exactly one account is marked default even when two
    // subscriptions are identical.
    for (const auto& sub : subs) out.push_back(account(sub, &sub == def));
    return out;
  }

  // Claims issue 95 days before now. The trace and correlation ids are seeded from the clock, 7
  // apart, so they differ from each other but repeat for the same now.
  std::string expired_error() const {
    return "ERROR: AADSTS700082: The refresh token has expired due to inactivity. The token was issued on " +
           iso_utc(now_ - 95 * 86'400) + " and was inactive for 90.00:00:00. Trace ID: " +
           guid_from(static_cast<std::uint64_t>(now_)) + " Correlation ID: " +
           guid_from(static_cast<std::uint64_t>(now_) + 7) + " Timestamp: " + iso_utc(now_) +
           "\nInteractive authentication is needed. Please run:\naz login --scope "
           "https://management.core.windows.net//.default\n";
  }

  // Calls that reach Azure fail the same way when nobody is signed in or the session expired.
  std::optional<Outcome> needs_session() const {
    // Used by every handler that stands for a call to Azure. account_show and account_list check
    // only for "no", so they still answer when the session has expired.
    const std::string st = state();
    if (st == "no") return error(1, kNotSignedIn);
    if (st == "expired") return error(1, expired_error());
    return std::nullopt;
  }

  // ---- commands ------------------------------------------------------------------------

  Outcome account_show(const Cmd& cmd) {
    if (state() == "no") return error(1, kNotSignedIn);
    const Json subs = subscriptions();
    const Json* def = default_subscription(subs);
    // With no subscriptions at all, the answer is the not-signed-in error even when signed in.
    if (!def) return error(1, kNotSignedIn);
    return emit(cmd, account(*def, true));
  }

  Outcome get_access_token(const Cmd& cmd) {
    if (auto e = needs_session()) return *e;
    const Json subs = subscriptions();
    const Json* def = default_subscription(subs);
    // token_minutes defaults to 60, so the token expires at now + 3600. expiresOn is that moment
    // in local time, and expires_on is the same moment in epoch seconds.
    const std::int64_t expires = now_ + 60 * s_.value("token_minutes", 60);
    std::time_t tt = static_cast<std::time_t>(expires);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char local[40];
    std::strftime(local, sizeof local, "%Y-%m-%d %H:%M:%S.000000", &tm);
    // An opaque stand-in value: the simulator accepts any bearer token.
    const Json token = {{"accessToken", "qor-demo-token." + guid_from(static_cast<std::uint64_t>(now_) * 31)},
                        {"expiresOn", local},
                        {"expires_on", expires},
                        {"subscription", def ? def->value("id", "") : ""},
                        {"tenant", tenant()},
                        {"tokenType", "Bearer"}};
    return emit(cmd, token);
  }

  Outcome account_list(const Cmd& cmd) {
    // Signed out, it still exits through emit with an empty list on stdout; only stderr carries
    // the hint.
    if (state() == "no") {
      Outcome o = emit(cmd, Json::array());
      o.err = "Please run \"az login\" to access your accounts.\n";
      return o;
    }
    return emit(cmd, accounts());
  }

  Outcome login(const Cmd& cmd) {
    // The optional login_delay_ms sleep makes the command take time, so a caller's waiting state
    // can be seen. The state becomes "yes" whatever it was before.
    const int delay = s_.value("login_delay_ms", 0);
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::string problem;
    if (!save_state("yes", problem)) return error(1, "ERROR: " + problem);
    Outcome o = emit(cmd, accounts());
    o.err = "The qor-analytics demo stand-in signed you in as " + user_name() + " (no browser involved).\n";
    return o;
  }

  Outcome logout() {
    std::string problem;
    if (!save_state("no", problem)) return error(1, "ERROR: " + problem);
    return {};
  }

  // Ids compare case-insensitively, while names must match exactly.
  const Json* find_subscription(const Json& subs, const std::string& id_or_name) const {
    for (const auto& sub : subs)
      if (lower(sub.value("id", "")) == lower(id_or_name) || sub.value("name", "") == id_or_name) return &sub;
    return nullptr;
  }

  // Example: subscription "s1", group "rg" and name "ws" give
  // /subscriptions/s1/resourceGroups/rg/providers/Microsoft.OperationalInsights/workspaces/ws.
  std::string workspace_id(const std::string& sub, const Json& ws) const {
    return "/subscriptions/" + sub + "/resourceGroups/" + ws.value("resourceGroup", "") +
           "/providers/Microsoft.OperationalInsights/workspaces/" + ws.value("name", "");
  }

  Outcome workspace_list(const Cmd& cmd) {
    if (auto e = needs_session()) return *e;
    const Json subs = subscriptions();
    // An explicit --subscription must match by id or name. Otherwise the default subscription is
    // used, and with no subscriptions the error names an empty subscription.
    const Json* sub = cmd.has("--subscription") ? find_subscription(subs, cmd.opt("--subscription"))
                                                : default_subscription(subs);
    if (!sub)
      return error(1, "ERROR: Subscription '" + cmd.opt("--subscription") +
                          "' not found. Check the spelling and casing and try again.");
    // A scenario subscription carrying an "error" string returns that text as the whole error,
    // letting a scenario make one subscription fail.
    if (sub->contains("error")) return error(1, (*sub)["error"].get<std::string>());
    const std::string sub_id = sub->value("id", "");
    Json out = Json::array();
    for (const auto& ws : sub->value("workspaces", Json::array())) {
      // Every workspace gets the same fixed dates, so only the scenario's fields vary between
      // entries.
      const std::string created = "2025-03-02T09:15:11.1234567Z";
      out.push_back({{"createdDate", created},
                     {"customerId", ws.value("customerId", "")},
                     {"etag", "\"0b00c1d2-0000-0d00-0000-67c42f1f0000\""},
                     {"features",
                      {{"enableLogAccessUsingOnlyResourcePermissions", true}, {"legacy", 0}, {"searchVersion", 1}}},
                     {"id", workspace_id(sub_id, ws)},
                     {"location", ws.value("location", "westeurope")},
                     {"modifiedDate", created},
                     {"name", ws.value("name", "")},
                     {"provisioningState", "Succeeded"},
                     {"publicNetworkAccessForIngestion", "Enabled"},
                     {"publicNetworkAccessForQuery", "Enabled"},
                     {"resourceGroup", ws.value("resourceGroup", "")},
                     {"retentionInDays", 30},
                     {"sku", {{"lastSkuUpdate", created}, {"name", "PerGB2018"}}},
                     {"type", "Microsoft.OperationalInsights/workspaces"},
                     {"workspaceCapping",
                      {{"dailyQuotaGb", -1.0}, {"dataIngestionStatus", "RespectQuota"}, {"quotaNextResetTime", created}}}});
    }
    return emit(cmd, out);
  }

  Outcome signed_in_user(const Cmd& cmd) {
    if (auto e = needs_session()) return *e;
    const std::string name = user_name();
    return emit(cmd, {{"@odata.context", "https://graph.microsoft.com/v1.0/$metadata#users/$entity"},
                      {"businessPhones", Json::array()},
                      {"displayName", "Demo User"},
                      {"givenName", "Demo"},
                      {"id", object_id()},
                      {"jobTitle", nullptr},
                      {"mail", name},
                      {"mobilePhone", nullptr},
                      {"officeLocation", nullptr},
                      {"preferredLanguage", nullptr},
                      {"surname", "User"},
                      {"userPrincipalName", name}});
  }

  Outcome role_assignment(const Cmd& cmd) {
    // Checked in order: session, required arguments (exit 2), a known role name, the scenario-wide
    // role_assignment_error, and a scope that matches a workspace id.
    if (auto e = needs_session()) return *e;
    for (const char* required : {"--role", "--scope"}) {
      if (!cmd.has(required)) return error(2, std::string("ERROR: the following arguments are required: ") + required);
    }
    const std::string role = cmd.opt("--role");
    const std::string role_id = role == "Log Analytics Reader" ? kLogAnalyticsReader : role == "Reader" ? kReader : "";
    if (role_id.empty()) return error(1, "ERROR: Role '" + role + "' doesn't exist.");
    if (s_.contains("role_assignment_error")) return error(1, s_["role_assignment_error"].get<std::string>());
    const std::string scope = cmd.opt("--scope");
    std::string rg;
    bool known = false;
    for (const auto& sub : subscriptions()) {
      for (const auto& ws : sub.value("workspaces", Json::array())) {
        // The scope is compared case-insensitively against every workspace of every subscription.
        // When several match, the last one's resource group is kept.
        if (lower(workspace_id(sub.value("id", ""), ws)) == lower(scope)) {
          known = true;
          rg = ws.value("resourceGroup", "");
        }
      }
    }
    if (!known) return error(1, "ERROR: (ResourceNotFound) The resource '" + scope + "' could not be found.\nCode: ResourceNotFound");
    // The XOR gives a seed different from the one the other ids take from the same clock.
    const std::string name = guid_from(static_cast<std::uint64_t>(now_) ^ 0x5a5aULL);
    // The role definition's subscription comes from --subscription as given, not from the scope.
    const std::string sub_id = cmd.opt("--subscription");
    return emit(cmd, {{"condition", nullptr},
                      {"conditionVersion", nullptr},
                      {"createdBy", nullptr},
                      {"createdOn", iso_utc(now_)},
                      {"delegatedManagedIdentityResourceId", nullptr},
                      {"description", nullptr},
                      {"id", scope + "/providers/Microsoft.Authorization/roleAssignments/" + name},
                      {"name", name},
                      {"principalId", cmd.opt("--assignee-object-id", object_id())},
                      {"principalType", cmd.opt("--assignee-principal-type", "User")},
                      {"resourceGroup", rg},
                      {"roleDefinitionId",
                       "/subscriptions/" + sub_id + "/providers/Microsoft.Authorization/roleDefinitions/" + role_id},
                      {"scope", scope},
                      {"type", "Microsoft.Authorization/roleAssignments"},
                      {"updatedBy", object_id()},
                      {"updatedOn", iso_utc(now_)}});
  }

  // An app names its own subscription, or else belongs to the default subscription, or else gets
  // an empty id.
  std::string app_subscription(const Json& app) const {
    if (app.contains("subscription")) return app["subscription"].get<std::string>();
    const Json subs = subscriptions();
    const Json* def = default_subscription(subs);
    return def ? def->value("id", "") : "";
  }

  std::string app_id(const Json& app) const {
    return "/subscriptions/" + app_subscription(app) + "/resourceGroups/" + app.value("resourceGroup", "") +
           "/providers/Microsoft.Web/sites/" + app.value("name", "");
  }

  Outcome resource_list(const Cmd& cmd) {
    if (auto e = needs_session()) return *e;
    // Each filter applies only when given. A --resource-type other than microsoft.web/sites (in
    // any case) matches nothing.
    const std::string name = cmd.opt("--name");
    const std::string type = cmd.opt("--resource-type");
    const std::string sub = cmd.opt("--subscription");
    Json out = Json::array();
    for (const auto& app : s_.value("apps", Json::array())) {
      if (!name.empty() && lower(app.value("name", "")) != lower(name)) continue;
      if (!type.empty() && lower(type) != "microsoft.web/sites") continue;
      if (!sub.empty() && lower(app_subscription(app)) != lower(sub)) continue;
      out.push_back({{"changedTime", iso_utc(now_ - 86'400)},
                     {"createdTime", "2025-03-02T09:40:00.000000+00:00"},
                     {"extendedLocation", nullptr},
                     {"id", app_id(app)},
                     {"identity", {{"principalId", guid_from(app.value("name", "").size())}, {"tenantId", tenant()},
                                   {"type", "SystemAssigned"}}},
                     {"kind", app.value("kind", "functionapp,linux")},
                     {"location", "westeurope"},
                     {"managedBy", nullptr},
                     {"name", app.value("name", "")},
                     {"plan", nullptr},
                     {"properties", nullptr},
                     {"provisioningState", "Succeeded"},
                     {"resourceGroup", app.value("resourceGroup", "")},
                     {"sku", nullptr},
                     {"tags", Json::object()},
                     {"type", "Microsoft.Web/sites"}});
    }
    return emit(cmd, out);
  }

  // `az rest` prints the resource manager's answer. Only the app settings' Key Vault
  // references exist here, in the collection form the 2022-03-01 API returns.
  Outcome rest(const Cmd& cmd) {
    if (auto e = needs_session()) return *e;
    if (!cmd.has("--url") && !cmd.has("--uri")) return error(2, "ERROR: the following arguments are required: --url/--uri");
    const std::string url = cmd.has("--url") ? cmd.opt("--url") : cmd.opt("--uri");
    const std::string method = lower(cmd.opt("--method", "get"));
    // Example: ".../subscriptions/s1/x?api-version=1" gives the path "/subscriptions/s1/x" and the
    // query "api-version=1". Without "/subscriptions/" the path is empty.
    const auto at = url.find("/subscriptions/");
    const auto question = url.find('?');
    const std::string path = at == std::string::npos ? "" : url.substr(at, question == std::string::npos ? std::string::npos : question - at);
    const std::string query = question == std::string::npos ? "" : url.substr(question + 1);
    // Builds the CLI's resource-manager error shape: "ERROR: Not
    // Found({"error":{"code":...,"message":...}})".
    auto arm_error = [](const std::string& status, const std::string& code, const std::string& message) {
      return error(1, "ERROR: " + status + "(" + Json{{"error", {{"code", code}, {"message", message}}}}.dump() + ")");
    };
    // Checked before the path, so a URL without api-version fails this way even for an unknown
    // resource.
    if (query.find("api-version=") == std::string::npos)
      return arm_error("Bad Request", "MissingApiVersionParameter",
                       "The api-version query parameter (?api-version=) is required for all requests.");
    constexpr std::string_view kSuffix = "/config/configreferences/appsettings";
    // Only a GET of an app's configreferences/appsettings path is answered. The site part must
    // equal the app's id, ignoring case.
    if (method == "get" && path.ends_with(kSuffix)) {
      const std::string site = path.substr(0, path.size() - kSuffix.size());
      for (const auto& app : s_.value("apps", Json::array())) {
        if (lower(app_id(app)) != lower(site)) continue;
        Json value = Json::array();
        const Json references = app.value("references", Json::object());
        for (const auto& [setting, ref] : references.items()) {
          const std::string vault = ref.value("vault", "kv-shop-prod");
          // Each scenario reference becomes one entry. Its reference text and vault default from
          // the setting name, and it has an activeVersion only while its status is "Resolved".
          value.push_back(
              {{"id", path + "/" + setting},
               {"name", setting},
               {"type", "Microsoft.Web/sites/config/configreferences"},
               {"properties",
                {{"reference", ref.value("reference", "@Microsoft.KeyVault(SecretUri=https://" + vault +
                                                          ".vault.azure.net/secrets/" + setting + "/)")},
                 {"status", ref.value("status", "Resolved")},
                 {"vaultName", vault},
                 {"secretName", setting},
                 {"identityType", "SystemAssigned"},
                 {"details", ref.value("details", "Reference has been resolved.")},
                 {"source", "KeyVault"},
                 {"activeVersion", ref.value("status", "Resolved") == "Resolved" ? Json("3f2a9c") : Json(nullptr)}}}});
        }
        // The first app whose id matches answers, even with an empty reference list.
        return emit(cmd, Json{{"value", value}, {"nextLink", nullptr}});
      }
    }
    // Reports the path, or the whole URL when it holds no "/subscriptions/".
    return arm_error("Not Found", "ResourceNotFound",
                     "The Resource '" + (path.empty() ? url : path) + "' was not found.");
  }

  // The parsed scenario, read only; the sign-in state is kept in the file, not here.
  Json s_;
  std::filesystem::path state_path_;
  std::int64_t now_;
};

}  // namespace

// Example: "demo.json" gives "demo.json.state", so each scenario keeps its own sign-in state.
std::filesystem::path state_path(const std::filesystem::path& scenario) { return scenario.string() + ".state"; }

// Arguments are checked before the file is read, so a bad command line is reported even when the
// scenario is missing. Every setup failure exits with 2.
Outcome run(const std::vector<std::string>& args, const std::filesystem::path& scenario, std::int64_t now) {
  std::string problem;
  auto cmd = parse_args(args, problem);
  if (!cmd) return error(2, "ERROR: " + problem);
  std::ifstream in(scenario);
  if (!in) return error(2, "ERROR: cannot read the scenario file " + scenario.string());
  Json s;
  try {
    s = Json::parse(in);
  } catch (const std::exception& e) {
    return error(2, "ERROR: the scenario file " + scenario.string() + " is not valid JSON: " + e.what());
  }
  if (!s.is_object()) return error(2, "ERROR: the scenario file " + scenario.string() + " must hold a JSON object");
  return Standin(std::move(s), state_path(scenario), now).dispatch(*cmd);
}

}  // namespace qor::azstandin
