/*
 * Builds a shareable Link from a trace that was fetched, and rebuilds a TraceSpec from a Link once
 * its workspace has been scanned. Both link_for overloads only set the workspace fields and then
 * hand over to finish. finish copies the key identity, value, window, lane field, rules and card,
 * then runs the link through build and parse, so a link that could not be opened again is never
 * returned. spec_for goes the other way: it looks up the link's key among the scanned candidates
 * and starts from the default spec.
 */
#include "services/link/trace_link.hpp"

#include <iterator>

#include "support/time.hpp"

namespace qor::link {

namespace {

// The link of `fetched` in the workspaces `l` already names.
std::expected<Link, std::string> finish(Link l, const trace::TraceSpec& spec, const trace::Trace& fetched,
                                        std::string lane_field, std::vector<trace::ErrorRule> rules,
                                        std::string card) {
  // key_identity fails for a key with no table-and-field identity; its reason is returned as it is
  // and the partly filled link is dropped.
  auto identity = key_identity(spec.key);
  if (!identity) return std::unexpected(identity.error());
  l.key_label = spec.key.label;
  l.key_table = std::move(identity->table);
  l.key_field = std::move(identity->field);
  l.value = spec.value;
  // The window is chosen in this order: the spec's own absolute window, then the window the fetch
  // recorded, then the look-back range ending at the current time, so the link always carries an
  // absolute start and end.
  if (spec.window) {
    l.window = *spec.window;
  } else if (fetched.window) {
    l.window = {fetched.window->first, fetched.window->second};
  } else {
    // Because this ends at now_ms(), two links made at different moments from the same look-back
    // spec get different windows.
    l.window = loganalytics::window_ending(spec.range, support::now_ms());
  }
  l.lane_field = std::move(lane_field);
  l.rules = std::move(rules);
  l.card = std::move(card);
  // What the program would refuse to open is not handed on.
  if (auto check = parse(build(l)); !check) return std::unexpected(check.error());
  return l;
}

}  // namespace

std::expected<Link, std::string> link_for(const trace::TraceSpec& spec, const trace::Trace& fetched,
                                          std::string workspace_id, std::string workspace_name,
                                          std::string lane_field, std::vector<trace::ErrorRule> rules,
                                          std::string card) {
  Link l;
  l.workspace_id = std::move(workspace_id);
  l.workspace_name = std::move(workspace_name);
  return finish(std::move(l), spec, fetched, std::move(lane_field), std::move(rules), std::move(card));
}

std::expected<Link, std::string> link_for(const trace::TraceSpec& spec, const trace::Trace& fetched,
                                          std::vector<LinkWorkspace> workspaces, std::string lane_field,
                                          std::vector<trace::ErrorRule> rules, std::string card) {
  // A trace over no workspace has no first id to put in the link, so it is refused here before
  // finish runs.
  if (workspaces.empty()) return std::unexpected(std::string("it names no workspace id"));
  Link l;
  // The first workspace becomes the link's main one and the rest keep their order in
  // more_workspaces; with one workspace more_workspaces stays empty, which makes the link the same
  // as the single-workspace overload's.
  l.workspace_id = std::move(workspaces[0].id);
  l.workspace_name = std::move(workspaces[0].name);
  l.more_workspaces.assign(std::make_move_iterator(workspaces.begin() + 1),
                           std::make_move_iterator(workspaces.end()));
  return finish(std::move(l), spec, fetched, std::move(lane_field), std::move(rules), std::move(card));
}

std::expected<trace::TraceSpec, std::string> spec_for(const Link& link,
                                                      const discover::Insights& insights) {
  // find_key returns null when no candidate matches; the error then quotes both the label and the
  // table.field identity the link carried.
  const discover::KeyCandidate* key = find_key(link, insights.keys);
  if (!key)
    return std::unexpected("the workspace has no correlation key “" + link.key_label + "” (" +
                           link.key_table + "." + link.key_field + ") in its sampled tables");
  // kDefaultRange only fills the spec's look-back range; the line after sets the link's window
  // over it, so the spec carries the link's absolute window and not a range ending now.
  trace::TraceSpec spec = trace::default_trace_spec(insights, *key, link.value,
                                                    loganalytics::kDefaultRange);
  spec.window = link.window;
  return spec;
}

}  // namespace qor::link
