#include "cli/cli.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <variant>

#include "cli/args.hpp"
#include "cli/json_forms.hpp"
#include "cli/progress.hpp"
#include "cli/text.hpp"
#include "services/az/cli.hpp"
#include "services/az/discovery.hpp"
#include "services/cache/cache.hpp"
#include "services/discover/across.hpp"
#include "services/discover/fields.hpp"
#include "services/discover/insights.hpp"
#include "services/exceptions/across.hpp"
#include "services/exceptions/exceptions.hpp"
#include "services/export/export.hpp"
#include "services/history/history.hpp"
#include "services/link/link.hpp"
#include "services/link/trace_link.hpp"
#include "services/loganalytics/client.hpp"
#include "services/schema/scan.hpp"
#include "services/schema/schema_json.hpp"
#include "services/trace/across.hpp"
#include "services/trace/fetch.hpp"
#include "services/trace/rules.hpp"
#include "services/trace/volume.hpp"
#include "support/files.hpp"
#include "support/settings.hpp"
#include "support/time.hpp"
#include "support/time_zone.hpp"
#include "support/utf8.hpp"

namespace qor::cli {

namespace {

namespace utf8 = support::utf8;
using loganalytics::TimeRange;

// One command being run: its arguments, the settings it talks to Azure with, where it writes.
struct Context {
  const Args& args;
  const Environment& env;
  const Io& io;
  Settings settings;
  Style style;
  support::TimeZone zone;  // where times are shown

  int fail(const std::string& message) const {
    io.err << clean(message) << "\n";
    return kFailed;
  }
  void print_json(const OrderedJson& j) const { io.out << support::dump_pretty(j) << "\n"; }
  TimeRange range() const {
    return args.range ? *loganalytics::from_iso(*args.range) : loganalytics::kDefaultRange;
  }
  const std::string& workspace() const { return *args.workspace; }
  // More than one --workspace: the workspaces are analysed, followed and read together.
  bool several() const { return args.workspaces.size() > 1; }
  bool progress() const { return io.err_tty; }
};

// ---- live commands --------------------------------------------------------------------------

int workspaces(const Context& c) {
  Progress checking(c.io.err, c.progress(), std::string(az::kCheckingLogin));
  const az::AzLoginState login = az::check_login(c.settings);
  checking.done();
  const az::AzAccount* account = nullptr;
  if (const auto* in = std::get_if<az::LoggedIn>(&login)) {
    account = &in->account;
  } else if (const auto* expired = std::get_if<az::Expired>(&login)) {
    return c.fail(std::string(az::kSessionExpiredPrefix) + expired->name + " — " + expired->detail);
  } else if (std::holds_alternative<az::NotLoggedIn>(login)) {
    return c.fail(std::string(az::kNotSignedIn) + " — run `az login` first");
  } else {
    return c.fail(std::string(az::kCliMissing));
  }

  Progress discovering(c.io.err, c.progress(),
                       "Discovering Log Analytics workspaces across your subscriptions...");
  auto scan = az::list_workspaces(c.settings);
  discovering.done();
  if (!scan) return c.fail(scan.error());
  if (c.args.json) {
    OrderedJson j = OrderedJson::object();
    j["account"] = to_json(*account);
    OrderedJson list = OrderedJson::array();
    for (const az::Workspace& w : scan->workspaces) list.push_back(az::workspace_to_json(w));
    j["workspaces"] = std::move(list);
    j["failed"] = array_json(scan->failed);
    j["subscription_count"] = scan->subscription_count;
    c.print_json(j);
  } else {
    render_workspaces(c.io.out, c.style, *account, *scan);
  }
  return kOk;
}

struct Scanned {
  std::vector<schema::TableSchema> schemas;
  std::int64_t scanned_at = 0;
  bool cached = false;
};

bool fresh(std::int64_t scanned_at, std::int64_t limit) {
  const __int128 age = static_cast<__int128>(support::now_s()) - scanned_at;
  return age >= 0 && age < limit;
}

// The workspace's tables: the cached scan while it is fresh for the range, else a new scan,
// which then replaces the cache as the window's scan does.
std::expected<Scanned, std::string> obtain_scan_of(const Context& c, const std::string& workspace);
std::expected<Scanned, std::string> obtain_scan(const Context& c) { return obtain_scan_of(c, c.workspace()); }

std::expected<Scanned, std::string> obtain_scan_of(const Context& c, const std::string& workspace) {
  const TimeRange range = c.range();
  if (!c.args.rescan) {
    if (auto cached = cache::load(workspace, range, c.env.config_dir);
        cached && fresh(cached->scanned_at, c.env.fresh_scan_seconds)) {
      return Scanned{std::move(cached->schemas), cached->scanned_at, true};
    }
  }
  Progress p(c.io.err, c.progress(), "Reading the workspace schema and sampling tables...");
  auto client = loganalytics::Client::connect(c.settings);
  if (!client) return std::unexpected("Scan failed: " + client.error());
  auto schemas = schema::scan(*client, workspace, range);
  if (!schemas) return std::unexpected("Scan failed: " + schemas.error());
  cache::save(workspace, range, *schemas, c.env.config_dir);
  return Scanned{std::move(*schemas), support::now_s(), false};
}

// The names the open workspaces are shown by. One workspace needs none (its tables keep their
// own names); several are looked up in the account's workspace list, and one the list does
// not hold (or a list that can't be read) is named by its id.
std::vector<discover::WorkspaceTables> open_workspaces(const Context& c) {
  std::vector<discover::WorkspaceTables> out;
  for (const std::string& id : c.args.workspaces)
    if (std::ranges::find(out, id, &discover::WorkspaceTables::workspace_id) == out.end())
      out.push_back({.workspace_id = id, .name = id});
  if (out.size() < 2) return out;
  Progress p(c.io.err, c.progress(), "Looking up the workspaces' names...");
  if (auto scan = az::list_workspaces(c.settings)) {
    for (discover::WorkspaceTables& w : out) {
      const auto found = std::ranges::find(scan->workspaces, w.workspace_id, &az::Workspace::customer_id);
      if (found == scan->workspaces.end()) continue;
      w.name = found->name;
      w.resource_group = found->resource_group;
    }
  }
  return out;
}

// Every open workspace's tables, analysed together. With several, a workspace whose scan fails
// is left out with its message on standard error, and the others go on; the command fails when
// none is left. `failed` tells whether any was left out.
struct ScannedAll {
  discover::CrossInsights cross;
  std::vector<discover::WorkspaceTables> open;  // names and ids, without their tables
  bool failed = false;
};

std::expected<ScannedAll, std::string> obtain_scans(const Context& c) {
  ScannedAll out;
  out.open = open_workspaces(c);
  std::vector<discover::WorkspaceTables> scanned;
  std::string first_failure;
  for (const discover::WorkspaceTables& w : out.open) {
    auto s = obtain_scan_of(c, w.workspace_id);
    if (!s) {
      if (!c.several()) return std::unexpected(s.error());
      c.io.err << clean(w.name) << ": " << clean(s.error()) << "\n";
      if (first_failure.empty()) first_failure = w.name + ": " + s.error();
      out.failed = true;
      continue;
    }
    discover::WorkspaceTables t = w;
    t.schemas = std::move(s->schemas);
    scanned.push_back(std::move(t));
  }
  if (scanned.empty()) return std::unexpected(first_failure);
  // Names stay qualified while several workspaces are asked for, scanned or not, so that they
  // do not change when a failed workspace comes back.
  out.cross = discover::analyze_across(std::move(scanned), c.several());
  return out;
}

OrderedJson workspaces_json(const std::vector<discover::WorkspaceTables>& open) {
  OrderedJson list = OrderedJson::array();
  for (const auto& w : open) {
    OrderedJson j = OrderedJson::object();
    j["customerId"] = w.workspace_id;
    j["name"] = w.name;
    list.push_back(std::move(j));
  }
  return list;
}

int scan_one(const Context& c);

// Several workspaces: each one's scan in turn, as `qor scan` shows one; the text form says
// whose tables follow. One failing does not stop the others.
int scan(const Context& c) {
  if (!c.several()) return scan_one(c);
  const auto open = open_workspaces(c);
  int status = kOk;
  OrderedJson all = OrderedJson::array();
  for (const discover::WorkspaceTables& w : open) {
    Args one = c.args;
    one.workspace = w.workspace_id;
    one.workspaces = {w.workspace_id};
    std::ostringstream out;
    const Io io{.out = out, .err = c.io.err, .out_tty = c.io.out_tty, .err_tty = c.io.err_tty};
    const Context single{one, c.env, io, c.settings, c.style, c.zone};
    if (!c.args.json) c.io.out << (&w == &open.front() ? "" : "\n") << c.style.paint(Paint::Bold, clean(w.name)) << "\n";
    if (scan_one(single) != kOk) {
      status = kFailed;
      continue;
    }
    if (c.args.json) {
      OrderedJson j = OrderedJson::parse(out.str());
      j["name"] = w.name;
      all.push_back(std::move(j));
    } else {
      c.io.out << out.str();
    }
  }
  if (c.args.json) c.print_json(all);
  return status;
}

int scan_one(const Context& c) {
  auto s = obtain_scan(c);
  if (!s) return c.fail(s.error());
  if (c.args.json) {
    // The scan cache document, so that `qor analyze` reads it back as it is.
    OrderedJson j = OrderedJson::object();
    j["scanned_at"] = s->scanned_at;
    j["range"] = std::string(loganalytics::stored_name(c.range()));
    OrderedJson schemas = OrderedJson::array();
    for (const schema::TableSchema& t : s->schemas)
      schemas.push_back(schema::table_schema_to_json(t));
    j["schemas"] = std::move(schemas);
    j["workspace"] = c.workspace();
    j["cached"] = s->cached;
    c.print_json(j);
  } else {
    render_scan(c.io.out, c.style, s->schemas, c.range(), s->scanned_at, s->cached);
  }
  return kOk;
}

int keys(const Context& c) {
  auto s = obtain_scans(c);
  if (!s) return c.fail(s.error());
  const discover::Insights& insights = s->cross.insights;
  if (c.args.json) {
    OrderedJson j = OrderedJson::object();
    if (c.several()) j["workspaces"] = workspaces_json(s->open);
    j["tables"] = to_json(insights)["tables"];
    j["keys"] = array_json(insights.keys);
    c.print_json(j);
  } else {
    render_keys(c.io.out, c.style, insights);
  }
  return s->failed ? kFailed : kOk;
}

int roles(const Context& c) {
  auto s = obtain_scans(c);
  if (!s) return c.fail(s.error());
  const discover::Insights& insights = s->cross.insights;
  if (c.args.json) {
    OrderedJson j = OrderedJson::object();
    if (c.several()) j["workspaces"] = workspaces_json(s->open);
    j["times"] = array_json(insights.times);
    j["labels"] = array_json(insights.labels);
    c.print_json(j);
  } else {
    render_roles(c.io.out, c.style, insights);
  }
  return s->failed ? kFailed : kOk;
}

// --key: the candidate's id, else its label (exactly, then ignoring case); best first.
const discover::KeyCandidate* find_key(const discover::Insights& insights,
                                       const std::string& wanted) {
  if (const discover::KeyCandidate* k = insights.key(wanted)) return k;
  for (const auto& k : insights.keys)
    if (k.label == wanted) return &k;
  const std::string lower = utf8::lower(wanted);
  for (const auto& k : insights.keys)
    if (utf8::lower(k.label) == lower) return &k;
  return nullptr;
}

// --time, --label, --lanes: a candidate's field, ignoring case; "" chooses none.
std::expected<std::string, std::string> find_role(const std::vector<discover::RoleCandidate>& roles,
                                                  const std::string& wanted,
                                                  std::string_view what) {
  if (wanted.empty()) return std::string();
  const std::string lower = utf8::lower(wanted);
  for (const auto& r : roles)
    if (r.key == lower) return r.key;
  return std::unexpected("no " + std::string(what) + " candidate “" + wanted +
                         "” — `qor roles` lists them");
}

// The error rules of every open workspace, in the order they were opened: a row is an error
// when any of them says so.
std::vector<trace::ErrorRule> error_rules(const Context& c) {
  const history::HistoryFile file{c.env.config_dir / support::kAppFolder / "history.json"};
  const history::Store store = file.read();
  std::vector<trace::ErrorRule> out;
  std::set<std::string> read;
  for (const std::string& id : c.args.workspaces) {
    if (!read.insert(id).second) continue;
    const auto it = store.error_rules.find(id);
    if (it != store.error_rules.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

// The lanes a trace cut at 200 cards: their real row counts, and with --all the lanes loaded
// in full (the fetched trace then holds their rows).
struct CutLanes {
  std::vector<std::string> tables;  // cut in the fetched trace, in lane order
  std::map<std::string, trace::LaneTotal> totals;
  std::set<std::string> loaded;
  std::map<std::string, std::string> load_errors;  // the rows before the failed page stay
};

// `across`: with several workspaces, where each shown table lives (each is counted and loaded
// in its own workspace); empty with one.
CutLanes count_and_load(const Context& c, const trace::TraceSpec& spec, trace::Trace& fetched,
                        const std::vector<discover::TableOrigin>& across) {
  CutLanes cut;
  cut.tables = trace::cut_lanes(fetched, spec);
  if (cut.tables.empty()) return cut;
  auto client = loganalytics::Client::connect(c.settings);
  if (!client) {
    for (const std::string& t : cut.tables) cut.totals[t] = {std::nullopt, client.error()};
    return cut;
  }
  {
    Progress p(c.io.err, c.progress(), "Counting the rows of the lanes cut at 200...");
    cut.totals = across.empty() ? trace::count_cut_lanes(*client, c.workspace(), spec, fetched)
                                : trace::count_cut_lanes_across(c.settings, across, spec, fetched);
  }
  if (!c.args.all) return cut;
  for (const std::string& table : cut.tables) {
    const trace::LaneTotal& total = cut.totals[table];
    if (total.rows && *total.rows <= trace::kMaxCardsPerLane) continue;  // nothing more to load
    const auto lane = std::ranges::find(fetched.lanes, table, &trace::Lane::name);
    if (lane == fetched.lanes.end()) continue;
    Progress p(c.io.err, c.progress(), "Loading all rows of " + clean(table) + "...");
    trace::LoadedRows rows = across.empty()
                                 ? trace::load_all(*client, c.workspace(), spec, *lane, fetched.partial, {})
                                 : trace::load_all_across(c.settings, across, spec, *lane, fetched.partial, {});
    p.done();
    if (rows.error) cut.load_errors[table] = *rows.error;
    if (rows.rows.empty()) continue;
    // A page that failed half-way still leaves more than the first 200 rows.
    if (rows.error && rows.rows.size() <= lane->blocks.size()) continue;
    fetched = trace::with_lane_rows(fetched, spec, table, std::move(rows.rows));
    cut.loaded.insert(table);
  }
  return cut;
}

std::size_t cards_of(const trace::Trace& t, const std::string& table) {
  const auto lane = std::ranges::find(t.lanes, table, &trace::Lane::name);
  return lane == t.lanes.end() ? 0 : lane->blocks.size();
}

// "200 of 4,812" for the lane heads of the lanes still cut.
std::map<std::string, std::string> cut_heads(const CutLanes& cut, const trace::Trace& fetched) {
  std::map<std::string, std::string> heads;
  for (const std::string& table : cut.tables) {
    const auto total = cut.totals.find(table);
    const std::string text = trace::cut_text(cards_of(fetched, table),
                                             total == cut.totals.end() ? nullptr : &total->second);
    if (text.find(" of ") != std::string::npos) heads[table] = text;
  }
  return heads;
}

OrderedJson cut_json(const CutLanes& cut, const trace::Trace& fetched) {
  OrderedJson list = OrderedJson::array();
  for (const std::string& table : cut.tables) {
    const auto total = cut.totals.find(table);
    const trace::LaneTotal* t = total == cut.totals.end() ? nullptr : &total->second;
    const std::size_t shown = cards_of(fetched, table);
    OrderedJson j = OrderedJson::object();
    j["table"] = table;
    j["shown"] = shown;
    j["total"] = t && t->rows ? OrderedJson(*t->rows) : OrderedJson(nullptr);
    j["error"] = t && !t->rows ? OrderedJson(t->error) : OrderedJson(nullptr);
    j["loaded"] = cut.loaded.contains(table);
    const auto failed = cut.load_errors.find(table);
    j["load_error"] =
        failed == cut.load_errors.end() ? OrderedJson(nullptr) : OrderedJson(failed->second);
    j["text"] = trace::cut_text(shown, t);
    list.push_back(std::move(j));
  }
  return list;
}

int follow(const Context& c) {
  const std::string value(utf8::trim(c.args.operands.front()));
  auto s = obtain_scans(c);
  if (!s) return c.fail(s.error());
  const discover::Insights& insights = s->cross.insights;
  if (insights.keys.empty())
    return c.fail("no correlation key candidates in the sampled tables — nothing to follow");

  // The window's choices: the top-ranked key, time and label; the first six labels as details.
  const discover::KeyCandidate* key = &insights.keys.front();
  if (c.args.key) {
    key = find_key(insights, *c.args.key);
    if (!key) return c.fail("no key candidate “" + *c.args.key + "” — `qor keys` lists them");
  }
  trace::RoleChoice chosen;
  std::optional<std::string> lane_choice;
  for (auto [option, roles, slot, what] :
       {std::tuple{&c.args.time, &insights.times, &chosen.time_field, "time"},
        std::tuple{&c.args.label, &insights.labels, &chosen.label_field, "label"},
        std::tuple{&c.args.lanes, &insights.labels, &lane_choice, "label"}}) {
    if (!*option) continue;
    auto found = find_role(*roles, **option, what);
    if (!found) return c.fail(found.error());
    *slot = *found;
  }
  const std::string lane_field = lane_choice.value_or("");
  SpecFile file;
  file.spec = trace::default_trace_spec(insights, *key, value, c.range(), std::move(chosen));
  file.tables = insights.tables;

  Progress p(c.io.err, c.progress(), "Following " + clean(value) + "...");
  // Several workspaces: each one that holds a bound table is queried, all at once.
  trace::Trace fetched = c.several()
                             ? trace::run_across(c.settings, s->cross.origins, file.spec)
                             : trace::run(c.settings, c.workspace(), file.tables, file.spec);
  p.done();
  file.partial = fetched.partial;
  const CutLanes cut = count_and_load(c, file.spec, fetched,
                                      c.several() ? s->cross.origins : std::vector<discover::TableOrigin>{});
  const trace::Trace shown =
      lane_field.empty()
          ? fetched
          : trace::relane(fetched, lane_field, discover::field_values(s->cross.schemas, lane_field));
  const std::vector<trace::ErrorRule> rules = error_rules(c);

  // The trace handed on: its link (with the window it covered) and the export file.
  std::string link_text;
  // Several workspaces: the link and the export name every one of them, in order.
  std::vector<link::LinkWorkspace> named;
  std::vector<az::Workspace> open;
  for (const discover::WorkspaceTables& w : s->open) {
    named.push_back({.id = w.workspace_id, .name = w.name});
    open.push_back({.name = w.name, .resource_group = w.resource_group, .customer_id = w.workspace_id,
                    .subscription_id = {}});
  }
  const std::string names = az::joined_names(open), ids = az::joined_ids(open);
  if (c.args.link) {
    auto l = c.several() ? link::link_for(file.spec, fetched, std::move(named), lane_field, rules, "")
                         : link::link_for(file.spec, fetched, c.workspace(), "", lane_field, rules, "");
    if (!l) return c.fail(std::string(link::kRefusedPrefix) + l.error());
    link_text = link::build(*l);
  }
  if (c.args.export_path) {
    const exporting::Bundle bundle =
        c.several() ? exporting::bundle_of(fetched, file.spec, file.tables, names, ids, lane_field, rules)
                    : exporting::bundle_of(fetched, file.spec, file.tables, "", c.workspace(), lane_field, rules);
    exporting::Redaction redaction;
    if (c.args.redact) {
      std::string_view rest = *c.args.redact;
      while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view name = utf8::trim(rest.substr(0, comma));
        if (!name.empty()) redaction.insert(std::string(name));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      }
    }
    auto written = exporting::export_to(*c.args.export_path, bundle, redaction, support::now_ms());
    if (!written) return c.fail(written.error());
  }

  if (c.args.link && !c.args.json) {
    c.io.out << link_text << "\n";
  } else if (c.args.json) {
    OrderedJson j = OrderedJson::object();
    j["workspace"] = c.workspace();
    if (c.several()) j["workspaces"] = workspaces_json(s->open);
    if (c.args.link) j["link"] = link_text;
    j["spec"] = to_json(file);
    j["lane_field"] = lane_field;
    OrderedJson rule_list = OrderedJson::array();
    for (const trace::ErrorRule& r : rules) rule_list.push_back(trace::error_rule_to_json(r));
    j["rules"] = std::move(rule_list);
    OrderedJson errored = OrderedJson::array();
    for (const trace::Lane& lane : shown.lanes)
      for (const trace::Block& b : lane.blocks)
        if (trace::is_error(b.row, rules)) errored.push_back(b.id);
    j["errored"] = std::move(errored);
    j["cut"] = cut_json(cut, fetched);
    j["trace"] = to_json(shown, c.zone);
    c.print_json(j);
  } else {
    // A re-laned trace's lanes are values, not tables: no head there is a cut table lane.
    render_trace(c.io.out, c.style, shown, rules, c.zone,
                 lane_field.empty() ? cut_heads(cut, fetched) : std::map<std::string, std::string>{});
  }
  for (const auto& [table, error] : cut.load_errors)
    c.io.err << "loading all rows of " << clean(table) << " failed: " << clean(error) << "\n";

  // A trace with failed tables is incomplete: say why, once per distinct reason.
  std::set<std::string> reasons;
  for (const trace::Lane& lane : fetched.lanes)
    if (lane.status == trace::LaneStatus::Failed) reasons.insert(lane.error.value_or(""));
  for (const std::string& reason : reasons) c.io.err << "query failed: " << clean(reason) << "\n";
  return reasons.empty() && !s->failed && cut.load_errors.empty() ? kOk : kFailed;
}

// The table names of a workspace: from its fresh cached scan, or else from the table list
// (one metadata request, much cheaper than a scan).
std::expected<std::vector<std::string>, std::string> table_names(const Context& c, loganalytics::Client& client,
                                                                 const std::string& workspace) {
  std::vector<std::string> tables;
  std::optional<cache::CachedScan> cached;
  if (!c.args.rescan) cached = cache::load(workspace, c.range(), c.env.config_dir);
  if (cached && fresh(cached->scanned_at, c.env.fresh_scan_seconds)) {
    for (const auto& t : cached->schemas) tables.push_back(t.table);
    return tables;
  }
  Progress p(c.io.err, c.progress(), "Reading the workspace's tables...");
  auto meta = client.tables(workspace);
  if (!meta) return std::unexpected(meta.error());
  for (const auto& t : *meta) tables.push_back(t.name);
  return tables;
}

// Several workspaces: each one's recurring exceptions, read at once, and the same problem in
// more than one of them shown as one group that names its workspaces. A workspace that fails
// or has no exceptions table says so on standard error; the others are shown.
int issues_across(const Context& c, const TimeRange window) {
  auto client = loganalytics::Client::connect(c.settings);
  if (!client) return c.fail(client.error());
  const auto open = open_workspaces(c);
  std::vector<exceptions::OpenWorkspace> readable;
  bool failed = false;
  for (const auto& w : open) {
    auto tables = table_names(c, *client, w.workspace_id);
    if (!tables) {
      c.io.err << clean(w.name) << ": " << clean(tables.error()) << "\n";
      failed = true;
    } else if (std::ranges::find(*tables, "AppExceptions") == tables->end()) {
      c.io.err << clean(w.name) << ": no AppExceptions table, so there is nothing to read\n";
    } else {
      readable.push_back({w.workspace_id, w.name});
    }
  }
  Progress p(c.io.err, c.progress(), "Looking for recurring exceptions...");
  const auto loaded = exceptions::recurring_across(*client, readable, window);
  p.done();
  for (const auto& w : loaded) {
    if (!w.error) continue;
    c.io.err << clean(w.workspace.name) << ": " << clean(*w.error) << "\n";
    failed = true;
  }
  const auto groups = exceptions::group_across(loaded);
  if (c.args.json) {
    OrderedJson j = OrderedJson::object();
    j["workspaces"] = workspaces_json(open);
    j["window"] = std::string(loganalytics::stored_name(window));
    OrderedJson list = OrderedJson::array();
    for (const auto& g : groups) {
      OrderedJson one = to_json(g.group);
      one["workspaces"] = g.workspaces;
      one["apps"] = g.apps;
      list.push_back(std::move(one));
    }
    j["groups"] = std::move(list);
    OrderedJson errors = OrderedJson::object();
    for (const auto& w : loaded)
      if (w.error) errors[w.workspace.workspace_id] = *w.error;
    j["failed"] = std::move(errors);
    c.print_json(j);
  } else {
    std::vector<exceptions::Group> plain;
    std::vector<std::vector<std::string>> spans;
    for (const auto& g : groups) {
      plain.push_back(g.group);
      spans.push_back(g.workspaces);
    }
    render_groups(c.io.out, c.style, plain, spans);
  }
  return failed ? kFailed : kOk;
}

int issues(const Context& c) {
  if (c.several())
    return issues_across(c, *loganalytics::from_iso(c.args.window.value_or(kDefaultIssuesWindow)));
  const TimeRange window =
      *loganalytics::from_iso(c.args.window.value_or(kDefaultIssuesWindow));
  auto client = loganalytics::Client::connect(c.settings);
  if (!client) return c.fail(client.error());

  // Whether the workspace has the exceptions table at all: from the fresh cached scan, or
  // else from the table list (one metadata request, much cheaper than a scan).
  std::vector<std::string> tables;
  std::optional<cache::CachedScan> cached;
  if (!c.args.rescan) cached = cache::load(c.workspace(), c.range(), c.env.config_dir);
  if (cached && fresh(cached->scanned_at, c.env.fresh_scan_seconds)) {
    for (const auto& t : cached->schemas) tables.push_back(t.table);
  } else {
    Progress p(c.io.err, c.progress(), "Reading the workspace's tables...");
    auto meta = client->tables(c.workspace());
    if (!meta) return c.fail(meta.error());
    for (const auto& t : *meta) tables.push_back(t.name);
  }
  const bool has_table = std::find(tables.begin(), tables.end(), "AppExceptions") != tables.end();

  std::vector<exceptions::Group> groups;
  if (has_table) {
    Progress p(c.io.err, c.progress(), "Looking for recurring exceptions...");
    auto found = exceptions::recurring(*client, c.workspace(), window);
    p.done();
    if (!found) return c.fail(found.error());
    groups = std::move(*found);
  }
  if (c.args.json) {
    OrderedJson j = OrderedJson::object();
    j["workspace"] = c.workspace();
    j["window"] = std::string(loganalytics::stored_name(window));
    j["has_table"] = has_table;
    j["groups"] = array_json(groups);
    c.print_json(j);
  } else if (!has_table) {
    c.io.out << "This workspace has no AppExceptions table, so there is nothing to read. That "
                "table arrives with a workspace-based Application Insights component.\n";
  } else {
    render_groups(c.io.out, c.style, groups);
  }
  return kOk;
}

// ---- offline commands -----------------------------------------------------------------------

std::expected<std::string, std::string> read_text(const std::string& path) {
  return support::read_file(path);
}

std::expected<Json, std::string> read_json(const std::string& path) {
  auto text = read_text(path);
  if (!text) return std::unexpected(text.error());
  auto j = support::parse_strict(*text);
  if (!j) return std::unexpected(path + ": " + j.error());
  return std::move(*j);
}

int analyze(const Context& c) {
  const std::string& path = c.args.operands[0];
  auto text = read_text(path);
  if (!text) return c.fail(text.error());
  auto schemas = scan_from_text(*text);
  if (!schemas) return c.fail(path + ": " + schemas.error());
  const discover::Insights insights = discover::analyze(*schemas);
  if (c.args.json) {
    c.print_json(to_json(insights));
  } else {
    render_insights(c.io.out, c.style, insights);
  }
  return kOk;
}

// `qor lanes FILE.qortrace.json`: the trace a trace file holds, as the window shows it.
int lanes_of_bundle(const Context& c) {
  const std::string& path = c.args.operands[0];
  auto text = read_text(path);
  if (!text) return c.fail(text.error());
  auto bundle = exporting::read_bundle(*text);
  if (!bundle) return c.fail(path + ": " + bundle.error());
  const trace::Trace t = exporting::trace_of(*bundle);
  if (c.args.json) {
    c.print_json(to_json(t, c.zone));
  } else {
    render_trace(c.io.out, c.style, t, bundle->rules, c.zone);
  }
  return kOk;
}

// `qor open URI`: what the window would open for a link, or why it would not.
int open_link(const Context& c) {
  auto parsed = link::parse(c.args.operands[0]);
  if (!parsed) return c.fail(std::string(link::kRefusedPrefix) + parsed.error());
  const link::Link& l = *parsed;
  const std::string start = support::format_rfc3339_ms(l.window.start_ms);
  const std::string end = support::format_rfc3339_ms(l.window.end_ms);
  if (c.args.json) {
    OrderedJson j = OrderedJson::object();
    j["workspace"] = {{"id", l.workspace_id}, {"name", l.workspace_name}};
    // A link of several workspaces: every one, in order (the first is "workspace" too).
    if (!l.more_workspaces.empty()) {
      OrderedJson all = OrderedJson::array();
      for (const link::LinkWorkspace& w : link::workspaces_of(l)) all.push_back({{"id", w.id}, {"name", w.name}});
      j["workspaces"] = std::move(all);
    }
    j["key"] = {{"label", l.key_label}, {"table", l.key_table}, {"field", l.key_field}};
    j["value"] = l.value;
    j["window"] = {{"start", start}, {"end", end}};
    j["lane_field"] = l.lane_field;
    OrderedJson rule_list = OrderedJson::array();
    for (const trace::ErrorRule& r : l.rules) rule_list.push_back(trace::error_rule_to_json(r));
    j["rules"] = std::move(rule_list);
    j["card"] = l.card;
    c.print_json(j);
    return kOk;
  }
  std::ostream& out = c.io.out;
  for (const link::LinkWorkspace& w : link::workspaces_of(l)) {
    out << "workspace  " << clean(w.id);
    if (!w.name.empty()) out << " (" << clean(w.name) << ")";
    out << "\n";
  }
  out << "key        " << clean(l.key_label) << " (" << clean(l.key_table) << "."
      << clean(l.key_field) << ")\n"
      << "value      " << clean(l.value) << "\n"
      << "window     " << start << " – " << end << "\n";
  if (!l.lane_field.empty()) out << "lanes      " << clean(l.lane_field) << "\n";
  for (const trace::ErrorRule& r : l.rules) out << "rule       " << clean(r.label()) << "\n";
  if (!l.card.empty()) out << "card       " << clean(l.card) << "\n";
  return kOk;
}

int lanes(const Context& c) {
  if (c.args.operands.size() == 1) return lanes_of_bundle(c);
  const std::string& spec_path = c.args.operands[0];
  const std::string& rows_path = c.args.operands[1];
  auto spec_json = read_json(spec_path);
  if (!spec_json) return c.fail(spec_json.error());
  auto file = spec_from_json(*spec_json);
  if (!file) return c.fail(spec_path + ": " + file.error());
  auto rows_json = read_json(rows_path);
  if (!rows_json) return c.fail(rows_json.error());
  auto rows = rows_from_json(*rows_json);
  if (!rows) return c.fail(rows_path + ": " + rows.error());

  const trace::TraceSpec& spec = file->spec;
  // Rows nobody follows are not silently lost: say which were left out.
  for (const auto& [table, entry] : *rows) {
    const bool followed = std::ranges::find(file->tables, table) != file->tables.end();
    if (followed && trace::binding_for(spec.key, table)) continue;
    c.io.err << clean(rows_path) << ": " << clean(table)
             << " is not used — the trace spec follows no bound table of that name\n";
  }
  // As a fetch does: the followed tables without a binding are off the key's path, the bound
  // ones become lanes from their rows (or fail with their error).
  const trace::Trace t = trace::trace_from_rows(spec, file->tables, std::move(*rows), file->partial);
  if (c.args.json) {
    c.print_json(to_json(t, c.zone));
  } else {
    render_trace(c.io.out, c.style, t, {}, c.zone);
  }
  return kOk;
}

int exceptions_offline(const Context& c) {
  const std::string& path = c.args.operands[0];
  auto j = read_json(path);
  if (!j) return c.fail(j.error());
  auto rows = exception_rows_from_json(*j);
  if (!rows) return c.fail(path + ": " + rows.error());
  std::vector<exceptions::Group> groups;
  for (const Json& row : *rows) groups.push_back(exceptions::build(row));
  exceptions::sort_groups(groups);
  if (c.args.json) {
    OrderedJson out = OrderedJson::object();
    out["groups"] = array_json(groups);
    c.print_json(out);
  } else {
    render_groups(c.io.out, c.style, groups);
  }
  return kOk;
}

}  // namespace

int run(const std::vector<std::string>& argv, const Environment& env, const Io& io) {
  auto parsed = parse_args(argv);
  if (!parsed) {
    io.err << "qor: " << clean(parsed.error().message) << "\n"
           << usage_line(parsed.error().command) << "\n";
    return kUsage;
  }
  const Args& a = *parsed;
  if (a.version) {
    io.out << version_line() << "\n";
    return kOk;
  }
  if (a.command.empty() || (a.command == "help" && a.operands.empty())) {
    io.out << help_text("");
    return kOk;
  }
  if (a.help || a.command == "help") {
    io.out << help_text(a.command == "help" ? a.operands.front() : a.command);
    return kOk;
  }

  // The zone: --tz (checked when parsed), else the one chosen in the window, else UTC.
  support::TimeZone zone;
  if (a.tz)
    zone = support::TimeZone::from_choice(*a.tz).value_or(support::TimeZone::utc());
  else if (!env.config_dir.empty())
    zone = remembered_time_zone(env.config_dir);
  Context c{a, env, io, env.settings, Style{io.out_tty && !a.json}, std::move(zone)};
  if (a.api_base) c.settings.query_api_base = *a.api_base;
  if (a.az) c.settings.az_program = *a.az;

  if (a.command == "workspaces") return workspaces(c);
  if (a.command == "scan") return scan(c);
  if (a.command == "keys") return keys(c);
  if (a.command == "roles") return roles(c);
  if (a.command == "trace") return follow(c);
  if (a.command == "issues") return issues(c);
  if (a.command == "analyze") return analyze(c);
  if (a.command == "lanes") return lanes(c);
  if (a.command == "exceptions") return exceptions_offline(c);
  if (a.command == "open") return open_link(c);
  io.err << "qor: unknown command “" << clean(a.command) << "”\n" << usage_line("") << "\n";
  return kUsage;
}

}  // namespace qor::cli
