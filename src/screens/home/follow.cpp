#include "screens/home/follow.hpp"

#include <algorithm>
#include <atomic>
#include <expected>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "screens/home/big_trace.hpp"
#include "screens/home/doc_panel.hpp"
#include "screens/home/follow_value.hpp"
#include "screens/home/trace_share.hpp"
#include "screens/home/scan.hpp"
#include "screens/home/trace_view.hpp"
#include "services/discover/fields.hpp"
#include "services/link/trace_link.hpp"
#include "services/loganalytics/client.hpp"
#include "services/trace/across.hpp"
#include "services/trace/fetch.hpp"
#include "support/expected.hpp"
#include "support/utf8.hpp"

namespace qor::screens {

using namespace qor::ui;
using loganalytics::TimeRange;

namespace {

// The origins of `tables` (shown names), in their order; a name without one is left out.
std::vector<discover::TableOrigin> origins_of(const std::vector<std::string>& tables,
                                              const std::vector<discover::TableOrigin>& origins) {
  std::map<std::string_view, const discover::TableOrigin*> by_shown;
  for (const auto& o : origins) by_shown.emplace(o.shown, &o);
  std::vector<discover::TableOrigin> out;
  out.reserve(tables.size());
  for (const std::string& t : tables)
    if (const auto o = by_shown.find(t); o != by_shown.end()) out.push_back(*o->second);
  return out;
}

// Jobs are named locals before every co_await (see ui/task.hpp).
Task<> follow_task(Follow f, Latest::Ticket mine, std::vector<std::string> tables, trace::TraceSpec spec,
                   std::optional<std::string> card) {
  std::vector<discover::TableOrigin> across = f.several ? origins_of(tables, f.scan.origins.peek())
                                                        : std::vector<discover::TableOrigin>{};
  auto job = [settings = f.settings, customer_id = f.customer_id, tables = std::move(tables), across, spec] {
    return across.empty() ? trace::run(settings, customer_id, tables, spec)
                          : trace::run_across(settings, across, spec);
  };
  auto result = co_await blocking(std::move(job));
  mine.finish();
  if (!mine.current()) co_return;  // a newer run owns the trace and `following`
  // `run` never fails as a whole; a job that threw keeps the trace shown.
  if (!result) {
    f.trace.following.set(false);
    co_return;
  }
  const SharedTrace shown(std::move(*result));
  f.trace.trace.set(shown);
  f.trace.spec.set(spec);
  if (card) f.trace.selected_block.set(std::move(card));
  f.trace.following.set(false);

  // The trace is shown; then the lanes that may have been cut are counted.
  std::vector<std::string> cut = trace::cut_lanes(*shown, spec);
  if (cut.empty()) co_return;
  f.trace.counting.set(true);
  auto count_job = [settings = f.settings, customer_id = f.customer_id, across = std::move(across), spec, shown] {
    return across.empty() ? trace::count_cut_lanes(settings, customer_id, spec, *shown)
                          : trace::count_cut_lanes_across(settings, across, spec, *shown);
  };
  auto totals = co_await blocking(std::move(count_job));
  if (!mine.current()) co_return;  // a newer follow counts its own lanes
  f.trace.counting.set(false);
  if (!totals) {
    std::map<std::string, trace::LaneTotal> failed;
    for (auto& table : cut) failed.emplace(std::move(table), trace::LaneTotal{.rows = std::nullopt, .error = totals.error()});
    f.trace.totals.set(std::move(failed));
    co_return;
  }
  // A Load all that ended meanwhile knows its table's rows better.
  std::map<std::string, trace::LaneTotal> merged = std::move(*totals);
  for (const auto& [table, total] : f.trace.totals.peek()) merged[table] = total;
  f.trace.totals.set(std::move(merged));
}

// How often a running Load all's progress is read from its job.
constexpr std::chrono::milliseconds kLoadPoll{200};

Task<> load_progress(TraceCells t, Latest::Ticket mine, std::shared_ptr<const std::atomic<std::size_t>> loaded,
                     std::shared_ptr<const std::atomic<bool>> done) {
  for (;;) {
    co_await sleep(kLoadPoll);
    if (!mine.current() || done->load()) co_return;
    const std::size_t n = loaded->load();
    if (t.load.peek().loaded != n) t.load.update([n](LaneLoad& l) { l.loaded = n; });
  }
}

// Where a Load all reads: the one workspace, or (several open) the origins of the shown tables.
struct LoadFrom {
  std::string customer_id;
  std::vector<discover::TableOrigin> across;
};

Task<> load_task(TraceCells t, Settings settings, LoadFrom from, Latest::Ticket mine, std::string table,
                 trace::TraceSpec spec, trace::Lane lane, bool partial, trace::LoadOrder order, std::stop_token stop,
                 std::shared_ptr<std::atomic<std::size_t>> loaded, std::shared_ptr<std::atomic<bool>> done) {
  // The job reports its pages through `loaded`; the UI thread reads it (load_progress).
  auto job = [settings = std::move(settings), from = std::move(from), spec, lane = std::move(lane),
              partial, order, stop, loaded, done] {
    const trace::LoadAllOptions options{.order = order, .stop = stop,
                                        .on_progress = [loaded](std::size_t n) { loaded->store(n); }};
    trace::LoadedRows rows = from.across.empty()
                                 ? trace::load_all(settings, from.customer_id, spec, lane, partial, options)
                                 : trace::load_all_across(settings, from.across, spec, lane, partial, options);
    done->store(true);
    return rows;
  };
  auto result = co_await blocking(std::move(job));
  done->store(true);
  mine.finish();
  if (!mine.current()) co_return;  // a new follow replaced the trace
  if (!result) {
    t.load.set(LaneLoad{.table = table, .running = false, .loaded = 0, .stopped = false, .error = result.error()});
    co_return;
  }
  const auto& fetched = t.trace.peek();
  if (fetched) {
    if (auto next = with_loaded(**fetched, spec, table, *result)) t.trace.set(SharedTrace(std::move(*next)));
  }
  if (result->complete) {
    t.totals.update([&](std::map<std::string, trace::LaneTotal>& totals) {
      totals[table] = trace::LaneTotal{.rows = result->rows.size(), .error = {}};
    });
  }
  t.load.set(load_outcome(table, *result));
}

Task<> suggest_task(HomeState st, Latest::Ticket mine, std::string text, discover::KeyCandidate key,
                    std::vector<std::string> tables, TimeRange range) {
  co_await sleep(kSuggestDelay);
  // Superseded: a newer search owns `searching`. Otherwise, when the text moved on without a
  // newer search (it got too short, or no key is chosen), nothing is searching any more.
  auto still_wanted = [&] {
    return mine.current() && std::string(support::utf8::trim(st.trace.follow_text.peek())) == text;
  };
  if (!still_wanted()) {
    if (mine.current()) st.trace.searching.set(false);
    co_return;
  }
  using Found = std::expected<std::vector<std::string>, std::string>;
  std::vector<discover::TableOrigin> across =
      several(st) ? origins_of(tables, st.scan.origins.peek()) : std::vector<discover::TableOrigin>{};
  auto job = [settings = st.settings, id = st.workspace.customer_id, key = std::move(key),
              tables = std::move(tables), across = std::move(across), text, range]() -> Found {
    auto client = loganalytics::Client::connect(settings);
    if (!client) return std::unexpected(client.error());
    return across.empty() ? trace::suggest(*client, id, key, tables, text, range)
                          : trace::suggest_across(*client, across, key, text, range);
  };
  auto answer = support::flatten(co_await blocking(std::move(job)));
  if (!still_wanted()) {
    if (mine.current()) st.trace.searching.set(false);
    co_return;
  }
  // A search that could not connect leaves the previous suggestions.
  if (answer) st.trace.suggestions.set(std::move(*answer));
  st.trace.searching.set(false);
}

const trace::Block* find_block(const std::optional<SharedTrace>& trace, const std::optional<std::string>& id) {
  if (!trace || !id) return nullptr;
  for (const auto& lane : (*trace)->lanes)
    for (const auto& block : lane.blocks)
      if (block.id == *id) return &block;
  return nullptr;
}

// The key candidate that binds `field` (a row's dotted path, any case) in `table`.
const discover::KeyCandidate* key_binding(const discover::Insights& insights, const std::string& table,
                                          const std::string& field) {
  const std::string wanted = support::utf8::lower(field);
  for (const discover::KeyCandidate& k : insights.keys)
    for (const discover::Binding& b : k.bindings)
      if (b.table == table && support::utf8::lower(b.field) == wanted) return &k;
  return nullptr;
}

// The table of the selected card, empty without one.
std::string selected_table(const HomeState& st) {
  const trace::Block* block = find_block(st.trace.trace.peek(), st.trace.selected_block.peek());
  return block ? block->table : std::string();
}

}  // namespace

void Follow::run(std::string value) const {
  const SharedInsights current = scan.insights.peek();
  const discover::KeyCandidate* key = current->key(scan.key_field.peek());
  if (!key) return;

  trace.recent.set(history::record(history_key, history::Entry{.value = value, .key = key->label}));
  // The user's time and label choices stand, an empty one included (no time, no label).
  trace::TraceSpec spec = trace::default_trace_spec(
      *current, *key, value, scan.range.peek(),
      {.time_field = scan.time_field.peek(), .label_field = scan.label_field.peek()});
  spec.window = trace.window.peek();
  run_spec(std::move(spec));
}

void Follow::run_spec(trace::TraceSpec spec, std::optional<std::string> card) const {
  const SharedInsights current = scan.insights.peek();
  trace.share_note.set(std::string{});
  trace.following.set(true);
  trace.selected_block.set(std::nullopt);
  // What belonged to the trace shown so far goes with it, a running Load all included.
  trace.loads.drop_all();
  trace.load_stop->request_stop();
  trace.load.set(LaneLoad{});
  trace.totals.set({});
  trace.counting.set(false);
  trace.unfolded.set({});
  // The ticket is taken now, so runs are ordered by when they started.
  Latest::Ticket mine = trace.runs.next();
  scope->spawn(follow_task(*this, std::move(mine), current->tables, std::move(spec), std::move(card)));
}

Follow follow_of(const HomeState& st) {
  return Follow{.scan = st.scan, .trace = st.trace, .customer_id = st.workspace.customer_id,
                .history_key = st.history_key, .several = several(st), .settings = st.settings, .scope = st.scope};
}

void search_suggestions(const HomeState& st) {
  const std::string text(support::utf8::trim(st.trace.follow_text.get()));
  if (text.size() < trace::kSuggestMinBytes) {
    st.trace.suggestions.set({});
    st.trace.searching.set(false);
    return;
  }
  const SharedInsights insights = st.scan.insights.peek();
  const discover::KeyCandidate* key = insights->key(st.scan.key_field.peek());
  if (!key) return;
  st.trace.searching.set(true);
  st.scope->spawn(suggest_task(st, st.trace.searches.next(), text, *key, insights->tables, st.scan.range.peek()));
}

void clear_value_box(const HomeState& st) {
  const bool on_trace = st.tab.get() == Tab::Trace;
  const bool chosen = st.scan.insights.get()->key(st.scan.key_field.get()) != nullptr;
  if (on_trace && chosen) return;
  if (st.trace.searches.busy()) st.trace.searches.drop_all();
  st.trace.follow_text.set(std::string{});
  st.trace.suggestions.set({});
  st.trace.searching.set(false);
}

void refollow_once(const HomeState& st) {
  const bool ready = st.scan.state.get().is(LoadState::Kind::Ready) && scans_settled(st);
  const bool chosen = !st.scan.key_field.get().empty();
  if (!ready || !chosen || st.trace.auto_followed.peek()) return;
  st.trace.auto_followed.set(true);
  const auto& recent = st.trace.recent.peek();
  if (recent.empty()) return;
  follow_of(st).run(recent.front().value);
}

namespace {

// The actions of big traces: folding, and the cut lanes' Load all.
void add_big_trace_actions(Scope& s, const HomeState& st, TraceActions& actions) {
  actions.drawn = s.memo([shown = actions.shown, folding = st.trace.folding, unfolded = st.trace.unfolded] {
    const auto& trace = shown.get();
    if (!trace) return FoldedTrace{};
    return fold_trace(*trace, folding.get(), unfolded.get());
  });
  actions.on_card = s.callback<std::string>([drawn = actions.drawn, unfolded = st.trace.unfolded,
                                             on_select = actions.on_select](std::string id) {
    const auto& folds = drawn.peek().marks->folds;
    if (folds.contains(id)) {
      unfolded.update([&](std::set<std::string>& open) { open.insert(id); });
      return;
    }
    on_select(std::move(id));
  });
  actions.on_folding = s.callback<std::string>([st](std::string on) {
    st.trace.folding.set(std::string_view(on) == "true");
    st.trace.unfolded.set({});
  });
  actions.on_order = s.callback<std::string>([st](std::string order) {
    st.trace.load_order.set(std::string_view(order) == "oldest" ? trace::LoadOrder::OldestFirst : trace::LoadOrder::NewestFirst);
  });
  actions.on_stop = s.callback<>([st] { st.trace.load_stop->request_stop(); });
  actions.on_load_all = s.callback<std::string>([st](std::string table) {
    const TraceCells& t = st.trace;
    if (t.load.peek().running) return;  // one lane at a time
    const auto& fetched = t.trace.peek();
    const auto& spec = t.spec.peek();
    if (!fetched || !spec) return;
    const auto lane = std::find_if((*fetched)->lanes.begin(), (*fetched)->lanes.end(),
                                   [&](const trace::Lane& l) { return l.name == table; });
    if (lane == (*fetched)->lanes.end()) return;
    *t.load_stop = std::stop_source{};
    Latest::Ticket mine = t.loads.next();
    t.load.set(LaneLoad{.table = table, .running = true, .loaded = 0, .stopped = false, .error = {}});
    auto loaded = std::make_shared<std::atomic<std::size_t>>(0);
    auto done = std::make_shared<std::atomic<bool>>(false);
    st.scope->spawn(load_progress(t, mine, loaded, done));
    LoadFrom from{.customer_id = st.workspace.customer_id,
                  .across = several(st) ? st.scan.origins.peek() : std::vector<discover::TableOrigin>{}};
    st.scope->spawn(load_task(t, st.settings, std::move(from), mine, table, *spec, *lane, (*fetched)->partial,
                              t.load_order.peek(), t.load_stop->get_token(), loaded, done));
  });
}

}  // namespace

void follow_link(const HomeState& st, const link::Link& link, bool& done) {
  const bool ready = st.scan.state.get().is(LoadState::Kind::Ready) && scans_settled(st);
  const bool chosen = !st.scan.key_field.get().empty();
  if (done) return;
  st.trace.auto_followed.set(true);  // the link's trace, not the newest recent value
  if (!ready || !chosen) return;
  done = true;
  st.tab.set(Tab::Trace);
  auto spec = link::spec_for(link, *st.scan.insights.peek());
  if (!spec) {
    st.trace.share_note.set(std::string(link::kRefusedPrefix) + spec.error());
    return;
  }
  st.scan.key_field.set(spec->key.id);
  st.scan.lane_field.set(link.lane_field);
  if (!link.rules.empty()) st.trace.rules.set(link.rules);  // in force for this trace, not saved
  st.trace.window.set(link.window);
  follow_of(st).run_spec(std::move(*spec), link.card.empty() ? std::nullopt : std::optional(link.card));
}

TraceActions trace_actions(Scope& s, const HomeState& st) {
  TraceActions actions{
      .on_follow = s.callback<std::string>([st](std::string v) { follow_of(st).run(std::move(v)); }),
      .on_typed = s.callback<std::string>([st](std::string v) { st.trace.follow_text.set(std::move(v)); }),
      .on_clear = s.callback<>([st] { st.trace.recent.set(history::clear(st.history_key)); }),
      .on_lane = s.callback<std::string>([st](std::string v) { st.scan.lane_field.set(std::move(v)); }),
      .on_select = s.callback<std::string>([st](std::string id) {
        const bool selected = st.trace.selected_block.peek() == id;
        st.trace.selected_block.set(selected ? std::nullopt : std::optional<std::string>(std::move(id)));
      }),
      .on_close_doc = s.callback<>([st] { st.trace.selected_block.set(std::nullopt); }),
      .on_find_text = s.callback<std::string>([st](std::string v) { st.trace.find_text.set(std::move(v)); }),
      .on_find_close = s.callback<>([st] {
        st.trace.find_open.set(false);
        st.trace.find_text.set(std::string{});
        st.trace.find_only.set(false);
      }),
      .on_find_only = s.callback<bool>([st](bool on) { st.trace.find_only.set(on); }),
      .on_pivot = s.callback<std::string, std::string>([st](std::string field, std::string value) {
        const SharedInsights insights = st.scan.insights.peek();
        if (const discover::KeyCandidate* key = key_binding(*insights, selected_table(st), field)) {
          st.scan.key_field.set(key->id);
        }
        follow_of(st).run(std::move(value));
      }),
      .on_find_term = s.callback<std::string>([st](std::string term) { open_find(st, term); }),
      .on_copy_query = s.callback<std::string>([&s, st](std::string text) {
        st.trace.share_note.set(s.copy_text(text) ? kLaneQueryCopied : kNoClipboard);
      }),
      .on_note = s.callback<std::string>([st](std::string text) { st.trace.share_note.set(std::move(text)); }),
      .on_redacted = s.callback<std::vector<std::string>>([st](std::vector<std::string> fields) {
        st.trace.redacted.set(history::save_redacted(st.history_key, std::move(fields)));
      }),
      .redact_options = s.memo([tables = st.scan.tables] {
        std::vector<std::string> out;
        for (const auto& f : discover::scalar_fields(*tables.get())) out.push_back(f.key);
        return out;
      }),
      // The trace as displayed: split into lanes by the chosen lane field.
      .shown = s.memo([trace = st.trace.trace, lane = st.scan.lane_field,
                       tables = st.scan.tables]() -> std::optional<SharedTrace> {
        const auto& raw = trace.get();
        if (!raw) return std::nullopt;
        const std::string& field = lane.get();
        if (field.empty()) return raw;
        const auto known = discover::field_values(*tables.get(), field);
        return SharedTrace(trace::relane(**raw, field, known));
      }),
  };
  add_big_trace_actions(s, st, actions);
  return actions;
}

Element trace_tab(const HomeState& st, const TraceActions& actions) {
  const SharedInsights& insights = st.scan.insights.get();
  const discover::KeyCandidate* key = insights->key(st.scan.key_field.get());
  Element box;
  if (key) {
    box = component(FollowValue,
                    FollowValueProps{.key_label = key->label,
                                     .busy = st.trace.following.get(),
                                     .recent = st.trace.recent.get(),
                                     .suggestions = st.trace.suggestions.get(),
                                     .searching = st.trace.searching.get(),
                                     .on_follow = actions.on_follow,
                                     .on_typed = actions.on_typed,
                                     .on_clear = actions.on_clear},
                    "FollowValue");
  }
  const auto& shown = actions.shown.get();
  Element area;
  if (st.trace.following.get()) {
    area = div().cls("panel").add("Following the value across tables...");
  } else if (!shown) {
    // A link that could not be followed says why where its trace would be.
    const std::string& note = st.trace.share_note.get();
    if (!note.empty()) {
      area = div().cls("az-error share-note").attr("role", "status").add(note);
    } else if (!key) {
      area = div().cls("az-hint").add("No correlation key chosen yet — pick one in Setup ⚙ first.");
    }
  } else {
    std::vector<std::pair<std::string, std::string>> lanes;
    for (const auto& l : insights->labels) lanes.emplace_back(l.key, l.field);
    Element share;
    if (const auto& spec = st.trace.spec.get(); spec && st.trace.trace.get()) {
      share = component(TraceShare,
                        TraceShareProps{.fetched = *st.trace.trace.get(),
                                        .spec = *spec,
                                        .workspace = st.workspace,
                                        .together = several(st) ? st.workspaces : std::vector<az::Workspace>{},
                                        .tables = insights->tables,
                                        .lane_field = st.scan.lane_field.get(),
                                        .rules = st.trace.rules.get(),
                                        .selected = st.trace.selected_block.get(),
                                        .note = st.trace.share_note.get(),
                                        .on_note = actions.on_note,
                                        .redact_options = actions.redact_options.get(),
                                        .redacted = st.trace.redacted.get(),
                                        .on_redacted = actions.on_redacted},
                        "TraceShare");
    }
    const FoldedTrace& drawn = actions.drawn.get();
    const TraceCells& cells = st.trace;
    const bool by_table = st.scan.lane_field.get().empty();
    const auto& spec = cells.spec.get();
    VolumeProps volume{.totals = by_table ? cells.totals.get() : std::map<std::string, trace::LaneTotal>{},
                       .counting = by_table && cells.counting.get(),
                       .load = by_table ? cells.load.get() : LaneLoad{},
                       .order = cells.load_order.get(),
                       .time_field = spec ? spec->time_field : std::string(),
                       .on_load_all = actions.on_load_all,
                       .on_stop = actions.on_stop,
                       .on_order = actions.on_order};
    area = fragment(std::move(share), component(TraceView,
                     TraceViewProps{.trace = drawn.trace,
                                    .rules = st.trace.rules.get(),
                                    .lane_id = st.scan.lane_field.get(),
                                    .lane_options = std::move(lanes),
                                    .on_lane = actions.on_lane,
                                    .selected = st.trace.selected_block.get(),
                                    .on_select = actions.on_card,
                                    .on_pick_value = actions.on_follow,
                                    .find = FindState{.open = st.trace.find_open.get(),
                                                      .text = st.trace.find_text.get(),
                                                      .only = st.trace.find_only.get(),
                                                      .focus = st.trace.find_focus.get(),
                                                      .on_text = actions.on_find_text,
                                                      .on_close = actions.on_find_close,
                                                      .on_only = actions.on_find_only},
                                    .zone = st.time_zone.get(),
                                    .volume = std::move(volume),
                                    .folds = drawn.marks,
                                    .folding = cells.folding.get(),
                                    .on_folding = actions.on_folding,
                                    .on_copy_query = actions.on_copy_query},
                     "TraceView"));
  }
  return fragment(std::move(box), std::move(area));
}

void open_find(const HomeState& st, const std::string& term) {
  st.trace.find_open.set(true);
  st.trace.find_focus.set(st.trace.find_focus.peek() + 1);
  if (term.empty()) return;
  std::string text(support::utf8::trim(st.trace.find_text.peek()));
  if (!text.empty()) text += ' ';
  st.trace.find_text.set(text + term);
}

Element trace_doc_panel(const HomeState& st, const TraceActions& actions) {
  const trace::Block* block = find_block(st.trace.trace.get(), st.trace.selected_block.get());
  if (!block) return {};
  return component(DocPanel,
                   DocPanelProps{.source = block->table,
                                 .block = *block,
                                 .on_close = actions.on_close_doc,
                                 .on_follow_value = actions.on_pivot,
                                 .on_find = actions.on_find_term,
                                 .zone = st.time_zone.get()},
                   "DocPanel");
}

}  // namespace qor::screens
