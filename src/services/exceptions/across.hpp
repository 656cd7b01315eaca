#pragma once
// Recurring exceptions over several open workspaces: each workspace's groups loaded at once,
// and the same problem (the same exception type and message) seen in more than one
// workspace told as one group that says which workspaces and apps it spans.
#include <optional>
#include <string>
#include <vector>

#include "services/exceptions/exceptions.hpp"
#include "services/loganalytics/client.hpp"
#include "services/loganalytics/time_range.hpp"

namespace qor::exceptions {

// One open workspace as the Issues load names it.
struct OpenWorkspace {
  std::string workspace_id;  // customer id
  std::string name;          // shown
  bool operator==(const OpenWorkspace&) const = default;
};

// What one workspace's load gave: its groups, or the message of its failed query.
struct WorkspaceGroups {
  OpenWorkspace workspace;
  std::vector<Group> groups{};
  std::optional<std::string> error{};
  bool operator==(const WorkspaceGroups&) const = default;
};

struct GroupAcross {
  // The workspaces' groups of this problem as one: counts and stored rows summed, the earliest
  // first and latest last, roles and operations joined (each once, in the order of the
  // workspaces), up to 5 correlations taken from the workspaces in turn (so that each has one
  // to trace by), the rhythm of the member with the most stored rows, hints worked out afresh
  // for the whole.
  Group group;
  std::vector<std::string> workspaces;  // shown names, in the order they were opened
  std::vector<std::string> apps;        // app role names, each once
  bool operator==(const GroupAcross&) const = default;
};

// Runs the recurring-exceptions query in every workspace at once (at most four in flight),
// one result per workspace in the order given; a failing workspace carries its message and
// leaves the others be.
std::vector<WorkspaceGroups> recurring_across(loganalytics::Client& client,
                                              const std::vector<OpenWorkspace>& workspaces,
                                              loganalytics::TimeRange range);

// Groups identical problems across the workspaces that loaded (failed ones add nothing):
// regular rhythms first, then by count (stable; ties keep the order of first appearance).
std::vector<GroupAcross> group_across(const std::vector<WorkspaceGroups>& loaded);

}  // namespace qor::exceptions
