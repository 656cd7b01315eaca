/*
 * Builds the Home screen's cells in the component's scope, one signal or Latest ref for each field
 * of HomeState. The recent values, error rules and redacted fields come from a single history
 * read, picked out by the open workspaces' joined ids. The time zone comes from the config
 * directory. The per-workspace vectors get one slot for each open workspace, in their order.
 */
#include "screens/home/home_state.hpp"

#include <utility>

#include "support/files.hpp"

namespace qor::screens {

using namespace qor::ui;
using loganalytics::TimeRange;

HomeState make_home_state(Scope& s, const std::vector<az::Workspace>& workspaces, const Settings& settings) {
  // The workspaces must not be empty, because front() on an empty vector is undefined; the first
  // one becomes st.workspace.
  const az::Workspace& ws = workspaces.front();
  // Both picks this screen's lists out of the history maps and is kept in the state as
  // history_key.
  const std::string history_key = az::joined_ids(workspaces);
  // One read of the history for both of the workspace's lists.
  auto& stored = s.ref_with<std::optional<history::Store>>([] { return std::optional(history::read()); });
  // Moves the entry for history_key out of the given map rather than copying it, and gives an
  // empty list of the map's value type when the key is absent. Taking the same map a second time
  // would yield an empty list, so each map is taken once below.
  auto take = [&](auto& map) {
    using List = typename std::decay_t<decltype(map)>::mapped_type;
    auto it = map.find(history_key);
    return it == map.end() ? List{} : std::move(it->second);
  };
  // parts and scans are both sized to workspaces.size(), so with two workspaces open, index 1 in
  // each belongs to workspaces[1].
  HomeState st{
      .tab = s.signal(Tab::Trace),
      .time_zone = s.signal_with([] { return remembered_time_zone(support::config_dir()); }),
      .scan =
          ScanCells{
              .state = s.signal(LoadState::idle()),
              .range = s.signal(loganalytics::kDefaultRange),
              .tables = s.signal(Tables{}),
              .insights = s.signal(SharedInsights{}),
              .scanned_at = s.signal(std::optional<std::int64_t>{}),
              .refreshing = s.signal(false),
              .refresh_error = s.signal(std::optional<std::string>{}),
              .key_field = s.signal(std::string{}),
              .time_field = s.signal(std::string{}),
              .label_field = s.signal(std::string{}),
              .lane_field = s.signal(std::string{}),
              .parts = s.signal(std::vector<WorkspaceScan>(workspaces.size())),
              .origins = s.signal(std::vector<discover::TableOrigin>{}),
              .scans = s.ref_with<std::vector<Latest>>([&] { return std::vector<Latest>(workspaces.size()); }),
              .analyses = s.ref<Latest>(),
          },
      .trace =
          TraceCells{
              .trace = s.signal(std::optional<SharedTrace>{}),
              .following = s.signal(false),
              .selected_block = s.signal(std::optional<std::string>{}),
              .recent = s.signal_with([&] { return stored ? take(stored->workspaces) : std::vector<history::Entry>{}; }),
              .rules = s.signal_with([&] { return stored ? take(stored->error_rules) : std::vector<trace::ErrorRule>{}; }),
              .follow_text = s.signal(std::string{}),
              .suggestions = s.signal(std::vector<std::string>{}),
              .searching = s.signal(false),
              .auto_followed = s.signal(false),
              .find_open = s.signal(false),
              .find_text = s.signal(std::string{}),
              .find_only = s.signal(false),
              .find_focus = s.signal(0u),
              .spec = s.signal(std::optional<trace::TraceSpec>{}),
              .window = s.signal(std::optional<loganalytics::TimeWindow>{}),
              .share_note = s.signal(std::string{}),
              .redacted = s.signal_with([&] { return stored ? take(stored->redacted_fields) : std::vector<std::string>{}; }),
              .runs = s.ref<Latest>(),
              .searches = s.ref<Latest>(),
              .totals = s.signal(std::map<std::string, trace::LaneTotal>{}),
              .counting = s.signal(false),
              .load = s.signal(LaneLoad{}),
              .load_order = s.signal(trace::LoadOrder::NewestFirst),
              .loads = s.ref<Latest>(),
              .load_stop = s.ref_with<std::shared_ptr<std::stop_source>>([] { return std::make_shared<std::stop_source>(); }),
              .folding = s.signal(true),
              .unfolded = s.signal(std::set<std::string>{}),
          },
      .issues =
          IssuesCells{
              .window = s.signal(TimeRange::Last2Hours),
              .state = s.signal(LoadState::idle()),
              .groups = s.signal(SharedGroups{}),
              .spans = s.signal(std::vector<std::vector<std::string>>{}),
              .notes = s.signal(std::vector<std::string>{}),
              .expanded = s.signal(std::optional<std::string>{}),
              .vault_refs = s.signal(std::vector<az::KeyVaultRef>{}),
              .checking_refs = s.signal(false),
              .loads = s.ref<Latest>(),
          },
      .workspace = ws,
      .workspaces = workspaces,
      .history_key = history_key,
      .settings = settings,
      .scope = &s,
  };
  // Drops the history held in the scope's ref, so the other workspaces' entries are not kept alive
  // for the life of the screen.
  stored.reset();  // read once, at the first render; nothing of it is needed after
  return st;
}

}  // namespace qor::screens
