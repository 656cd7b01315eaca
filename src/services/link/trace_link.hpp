#pragma once
// Between links and traces: the link of a trace on screen, and what opening a link follows
// once its workspace is scanned.
#include <expected>
#include <string>
#include <vector>

#include "services/discover/insights.hpp"
#include "services/link/link.hpp"
#include "services/trace/blocks.hpp"
#include "services/trace/trace_spec.hpp"

namespace qor::link {

// The link of `fetched`, the trace `spec` gave: its window is the absolute window the fetch
// covered (spec.window, else the look-back range ending now when the fetch recorded none).
// Fails, with the reason `parse` would give, when the link could not be opened again (a
// value longer than the links allow, a key without a table and field identity).
std::expected<Link, std::string> link_for(const trace::TraceSpec& spec, const trace::Trace& fetched,
                                          std::string workspace_id, std::string workspace_name,
                                          std::string lane_field, std::vector<trace::ErrorRule> rules,
                                          std::string card);

// The same for a trace over several workspaces: `workspaces` in the order they are open (the
// key's table and the card already carry the shown names of such a trace). With one
// workspace the link is exactly the one above.
std::expected<Link, std::string> link_for(const trace::TraceSpec& spec, const trace::Trace& fetched,
                                          std::vector<LinkWorkspace> workspaces, std::string lane_field,
                                          std::vector<trace::ErrorRule> rules, std::string card);

// What opening `link` follows in its scanned workspace: the link's key among the candidates
// (by identity, else by label) with the default time, label and detail fields, the link's
// value and its window. Fails when no candidate is the link's key.
std::expected<trace::TraceSpec, std::string> spec_for(const Link& link,
                                                      const discover::Insights& insights);

}  // namespace qor::link
