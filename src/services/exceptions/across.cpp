/*
 * Loads each workspace's recurring-exception groups with one batched query, then merges groups
 * with the same exception type and message across workspaces. `recurring_across` keeps one result
 * per workspace, holding either its groups or its error. `group_across` maps each (type, message)
 * to its merged entry, sums and joins members as they arrive, and keeps every member's
 * correlations aside. Correlations and hints are chosen only afterwards, for groups seen in two or
 * more workspaces, and the merged list is then ordered.
 */
#include "services/exceptions/across.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace qor::exceptions {

namespace {

// As many operation ids as one workspace's group carries.
constexpr std::size_t kMaxCorrelations = 5;

// Appends only strings not yet present, keeping first-seen order; each item is a linear search.
void join(std::vector<std::string>& into, const std::vector<std::string>& more) {
  for (const std::string& s : more)
    if (std::ranges::find(into, s) == into.end()) into.push_back(s);
}

template <typename T>
std::optional<T> pick(std::optional<T> a, std::optional<T> b, bool (*better)(T, T)) {
  // An empty side yields the other; with both present, `better` decides, and since the callers'
  // comparisons accept equality, ties keep `a`.
  if (!a) return b;
  if (!b) return a;
  return better(*a, *b) ? a : b;
}

}  // namespace

std::vector<WorkspaceGroups> recurring_across(loganalytics::Client& client,
                                              const std::vector<OpenWorkspace>& workspaces,
                                              loganalytics::TimeRange range) {
  std::vector<loganalytics::Client::AddressedQuery> queries;
  queries.reserve(workspaces.size());
  for (const OpenWorkspace& w : workspaces) queries.push_back({w.workspace_id, recurring_query()});
  auto answers = client.query_all(queries, range);

  std::vector<WorkspaceGroups> out;
  out.reserve(workspaces.size());
  for (std::size_t i = 0; i < workspaces.size(); ++i) {
    WorkspaceGroups w{.workspace = workspaces[i]};
    // The answers come back in query order, so answers[i] belongs to workspaces[i].
    if (!answers[i]) {
      w.error = std::move(answers[i].error());
    } else {
      for (const auto& row : *answers[i]) w.groups.push_back(build(row));
      sort_groups(w.groups);
    }
    out.push_back(std::move(w));
  }
  return out;
}

std::vector<GroupAcross> group_across(const std::vector<WorkspaceGroups>& loaded) {
  std::vector<GroupAcross> out;
  std::map<std::pair<std::string, std::string>, std::size_t> index;  // (type, message) -> out
  std::vector<std::uint64_t> rhythm_events;  // stored rows of the member whose rhythm is kept
  std::vector<std::vector<std::vector<std::string>>> correlations;  // per group, per member
  for (const WorkspaceGroups& w : loaded) {
    if (w.error) continue;
    for (const Group& g : w.groups) {
      // try_emplace stores out.size() only for a new key, which is the position the new group is
      // about to take.
      auto [it, fresh] = index.try_emplace({g.exception_type, g.message}, out.size());
      if (fresh) {
        out.push_back(GroupAcross{.group = g, .workspaces = {w.workspace.name}, .apps = {}});
        join(out.back().apps, g.roles);
        rhythm_events.push_back(g.cadence ? g.events : 0);
        correlations.push_back({g.correlations});
        continue;
      }
      GroupAcross& a = out[it->second];
      Group& m = a.group;
      m.count += g.count;
      m.events += g.events;
      m.first = pick<std::int64_t>(m.first, g.first, [](std::int64_t x, std::int64_t y) { return x <= y; });
      m.last = pick<std::int64_t>(m.last, g.last, [](std::int64_t x, std::int64_t y) { return x >= y; });
      join(m.roles, g.roles);
      join(m.operations, g.operations);
      join(a.apps, g.roles);
      join(a.workspaces, {w.workspace.name});
      correlations[it->second].push_back(g.correlations);
      // A member's rhythm replaces the kept one when none is kept yet or it has strictly more
      // stored rows; on a tie the earlier workspace's rhythm stays.
      if (g.cadence && (!m.cadence || g.events > rhythm_events[it->second])) {
        m.cadence = g.cadence;
        rhythm_events[it->second] = g.events;
      }
    }
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    GroupAcross& a = out[i];
    // A group seen in one workspace keeps its own correlations and hints.
    if (a.workspaces.size() < 2) continue;
    a.group.hints = detail::hints_for(a.group);
    std::vector<std::string> taken;
    // Takes correlations in rounds: round r takes each member's r-th one, skipping repeats, until
    // five are taken or no member has more. For example, members [a, b, c] and [d] give a, d, b,
    // c.
    for (std::size_t round = 0; taken.size() < kMaxCorrelations; ++round) {
      bool more = false;
      for (const auto& member : correlations[i]) {
        if (round >= member.size()) continue;
        more = true;
        if (taken.size() < kMaxCorrelations && std::ranges::find(taken, member[round]) == taken.end())
          taken.push_back(member[round]);
      }
      if (!more) break;
    }
    a.group.correlations = std::move(taken);
  }

  auto regular = [](const GroupAcross& a) { return a.group.cadence && a.group.cadence->regular; };
  std::ranges::stable_sort(out, [&](const GroupAcross& a, const GroupAcross& b) {
    // Regular rhythms come first; within each side, the higher count comes first.
    if (regular(a) != regular(b)) return regular(a);
    return a.group.count > b.group.count;
  });
  return out;
}

}  // namespace qor::exceptions
