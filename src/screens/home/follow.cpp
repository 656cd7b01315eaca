#include "screens/home/follow.hpp"

#include <expected>
#include <utility>
#include <vector>

#include "screens/home/doc_panel.hpp"
#include "screens/home/follow_value.hpp"
#include "screens/home/trace_share.hpp"
#include "screens/home/trace_view.hpp"
#include "services/discover/fields.hpp"
#include "services/link/trace_link.hpp"
#include "services/loganalytics/client.hpp"
#include "services/trace/fetch.hpp"
#include "support/expected.hpp"
#include "support/utf8.hpp"

namespace qor::screens {

using namespace qor::ui;
using loganalytics::TimeRange;

namespace {

// Jobs are named locals before every co_await (see ui/task.hpp).
Task<> follow_task(Follow f, Latest::Ticket mine, std::vector<std::string> tables, trace::TraceSpec spec,
                   std::optional<std::string> card) {
  auto job = [settings = f.settings, customer_id = f.customer_id, tables = std::move(tables), spec] {
    return trace::run(settings, customer_id, tables, spec);
  };
  auto result = co_await blocking(std::move(job));
  mine.finish();
  if (!mine.current()) co_return;  // a newer run owns the trace and `following`
  // `run` never fails as a whole; a job that threw keeps the trace shown.
  if (result) {
    f.trace.trace.set(SharedTrace(std::move(*result)));
    f.trace.spec.set(std::move(spec));
    if (card) f.trace.selected_block.set(std::move(card));
  }
  f.trace.following.set(false);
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
  auto job = [settings = st.settings, id = st.workspace.customer_id, key = std::move(key),
              tables = std::move(tables), text, range]() -> Found {
    auto client = loganalytics::Client::connect(settings);
    if (!client) return std::unexpected(client.error());
    return trace::suggest(*client, id, key, tables, text, range);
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

}  // namespace

void Follow::run(std::string value) const {
  const SharedInsights current = scan.insights.peek();
  const discover::KeyCandidate* key = current->key(scan.key_field.peek());
  if (!key) return;

  trace.recent.set(history::record(customer_id, history::Entry{.value = value, .key = key->label}));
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
  // The ticket is taken now, so runs are ordered by when they started.
  Latest::Ticket mine = trace.runs.next();
  scope->spawn(follow_task(*this, std::move(mine), current->tables, std::move(spec), std::move(card)));
}

Follow follow_of(const HomeState& st) {
  return Follow{.scan = st.scan, .trace = st.trace, .customer_id = st.workspace.customer_id,
                .settings = st.settings, .scope = st.scope};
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
  const bool ready = st.scan.state.get().is(LoadState::Kind::Ready);
  const bool chosen = !st.scan.key_field.get().empty();
  if (!ready || !chosen || st.trace.auto_followed.peek()) return;
  st.trace.auto_followed.set(true);
  const auto& recent = st.trace.recent.peek();
  if (recent.empty()) return;
  follow_of(st).run(recent.front().value);
}

void follow_link(const HomeState& st, const link::Link& link, bool& done) {
  const bool ready = st.scan.state.get().is(LoadState::Kind::Ready);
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
  return TraceActions{
      .on_follow = s.callback<std::string>([st](std::string v) { follow_of(st).run(std::move(v)); }),
      .on_typed = s.callback<std::string>([st](std::string v) { st.trace.follow_text.set(std::move(v)); }),
      .on_clear = s.callback<>([st] { st.trace.recent.set(history::clear(st.workspace.customer_id)); }),
      .on_lane = s.callback<std::string>([st](std::string v) { st.scan.lane_field.set(std::move(v)); }),
      .on_select = s.callback<std::string>([st](std::string id) {
        const bool selected = st.trace.selected_block.peek() == id;
        st.trace.selected_block.set(selected ? std::nullopt : std::optional<std::string>(std::move(id)));
      }),
      .on_close_doc = s.callback<>([st] { st.trace.selected_block.set(std::nullopt); }),
      .on_copy_query = s.callback<std::string>([&s, st](std::string text) {
        st.trace.share_note.set(s.copy_text(text) ? kLaneQueryCopied : kNoClipboard);
      }),
      .on_note = s.callback<std::string>([st](std::string text) { st.trace.share_note.set(std::move(text)); }),
      .on_redacted = s.callback<std::vector<std::string>>([st](std::vector<std::string> fields) {
        st.trace.redacted.set(history::save_redacted(st.workspace.customer_id, std::move(fields)));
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
    area = fragment(std::move(share), component(TraceView,
                     TraceViewProps{.trace = *shown,
                                    .rules = st.trace.rules.get(),
                                    .lane_id = st.scan.lane_field.get(),
                                    .lane_options = std::move(lanes),
                                    .on_lane = actions.on_lane,
                                    .selected = st.trace.selected_block.get(),
                                    .on_select = actions.on_select,
                                    .on_pick_value = actions.on_follow,
                                    .on_copy_query = actions.on_copy_query},
                     "TraceView"));
  }
  return fragment(std::move(box), std::move(area));
}

Element trace_doc_panel(const HomeState& st, const TraceActions& actions) {
  const trace::Block* block = find_block(st.trace.trace.get(), st.trace.selected_block.get());
  if (!block) return {};
  return component(DocPanel, DocPanelProps{.source = block->table, .block = *block, .on_close = actions.on_close_doc},
                   "DocPanel");
}

}  // namespace qor::screens
