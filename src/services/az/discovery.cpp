/*
 * Discovers Log Analytics workspaces by running az once for the subscription list and then once
 * per subscription, each through run_az with the same time limit. Any failure of the subscription
 * list fails the whole scan. After that, a timeout, error exit, unreadable answer or refused id
 * for one subscription is recorded in WorkspaceScan::failed, and the loop moves on. A start
 * failure aborts the scan and drops what was gathered. Found workspaces are stamped with their
 * subscription's id before they are appended.
 */
#include "services/az/discovery.hpp"

#include <utility>

#include "services/az/cli.hpp"
#include "services/az/run_az.hpp"
#include "support/utf8.hpp"

namespace qor::az {
namespace {

// Reads a JSON array whose every item converts with `convert`; the first bad item spoils
// the whole list, as its position says nothing the user could act on.
template <typename T, typename Convert>
std::expected<std::vector<T>, std::string> read_list(std::string_view text, Convert convert) {
  // An empty array gives an empty list. Errors carry the zero-based index, so a bad second item
  // reads "item 1: ...".
  auto parsed = support::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_array()) return std::unexpected(std::string("expected a JSON array"));
  std::vector<T> items;
  items.reserve(parsed->size());
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    auto item = convert((*parsed)[i]);
    if (!item) return std::unexpected("item " + std::to_string(i) + ": " + item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace

std::expected<Subscription, std::string> subscription_from_json(const support::Json& j) {
  if (!j.is_object()) return std::unexpected(std::string("a subscription must be a JSON object"));
  Subscription s;
  auto id = j.find("id");
  // A null id counts as missing. One subscription without an id therefore makes read_list reject
  // the whole list.
  if (id == j.end() || id->is_null()) return std::unexpected(std::string("missing \"id\""));
  if (!id->is_string()) return std::unexpected(std::string("\"id\" is not a string"));
  s.id = id->get<std::string>();
  // The CLI's query projection prints null for a subscription without a name.
  if (auto name = j.find("name"); name != j.end() && !name->is_null()) {
    if (!name->is_string()) return std::unexpected(std::string("\"name\" is not a string"));
    s.name = name->get<std::string>();
  }
  return s;
}

std::expected<WorkspaceScan, std::string> list_workspaces(const Settings& settings) {
  auto listed = detail::run_az(
      settings, {"account", "list", "--query", "[].{id:id,name:name}", "--output", "json"});
  if (!listed) return std::unexpected("az account list failed: " + listed.error().message);
  if (listed->timed_out) {
    return std::unexpected("az account list did not answer within " +
                           detail::limit_text(settings.token_timeout));
  }
  if (!listed->success()) return std::unexpected(detail::failure_text("az account list", *listed));
  auto subscriptions = read_list<Subscription>(listed->out, subscription_from_json);
  if (!subscriptions) return std::unexpected("parse: " + subscriptions.error());

  WorkspaceScan scan;
  // The count and the list are filled before the loop, so they cover every listed subscription,
  // including ones that fail below.
  scan.subscription_count = subscriptions->size();
  scan.subscriptions = *subscriptions;
  for (const Subscription& sub : *subscriptions) {
    // The lambda captures sub by reference, so each failure names the subscription being processed
    // in this iteration.
    auto fail = [&](std::string message, bool expired) {
      scan.failed.push_back(SubscriptionError{.subscription = sub.name,
                                              .subscription_id = sub.id,
                                              .message = std::move(message),
                                              .expired = expired});
    };
    // This check runs before any call, so an id like "@x" or "a=@x" is never passed to az. Such an
    // id is recorded as failed but not expired.
    if (detail::reads_file(sub.id)) {
      fail(detail::refused_value("subscription id", sub.id), false);
      continue;
    }
    auto run = detail::run_az(
        settings, {"monitor", "log-analytics", "workspace", "list", "--subscription", sub.id,
                   "--query", "[].{name:name,resourceGroup:resourceGroup,customerId:customerId}",
                   "--output", "json"});
    // A failure to start is not tied to one subscription: the scan returns an error, and the
    // workspaces gathered so far are dropped.
    if (!run) {
      return std::unexpected("az monitor log-analytics workspace list failed: " +
                             run.error().message);
    }
    if (run->timed_out) {
      fail("az did not answer within " + detail::limit_text(settings.token_timeout), false);
      continue;
    }
    // A failed exit goes through azure_error_summary, so an expired-session marker sets expired on
    // this entry only.
    if (!run->success()) {
      ErrorSummary summary = azure_error_summary(run->err);
      fail(std::move(summary.text), summary.expired);
      continue;
    }
    // One bad workspace item discards this subscription's whole answer, good items included.
    auto found = read_list<Workspace>(run->out, workspace_from_json);
    if (!found) {
      fail("unreadable response: " + found.error(), false);
      continue;
    }
    for (Workspace& w : *found) {
      // This overwrites any subscription_id the answer carried with the id that was queried.
      w.subscription_id = sub.id;
      scan.workspaces.push_back(std::move(w));
    }
  }
  return scan;
}

}  // namespace qor::az
