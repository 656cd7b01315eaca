#pragma once
// The trace concern of the Home screen: the one way a trace is started (the value box, a value
// picked in the trace view, the trace action of the Issues tab and the automatic re-follow all
// go through `Follow::run`), the value box's suggestion search, and the reactions that keep the
// box and the re-follow in step with the scan.
#include <chrono>
#include <optional>
#include <string>

#include "screens/home/big_trace.hpp"
#include "screens/home/home_state.hpp"
#include "services/link/link.hpp"

namespace qor::screens {

// The cells a trace run reads (the scan's key discovery and role choices, the range) and writes
// (the recent values, the trace, the selection). Handles: every copy works on the same state.
struct Follow {
  ScanCells scan;
  TraceCells trace;
  std::string customer_id;
  std::string history_key;  // what the recent values are remembered under
  bool several = false;     // several workspaces are open: the follow goes to all of them
  Settings settings;
  ui::Scope* scope = nullptr;  // the screen that owns the cells; runs are bound to it

  // Follows `value` (as given: callers trim what the user typed) under the chosen key
  // candidate over the chosen range. Without a candidate whose id is the key choice nothing
  // happens at all. Runs overlap (a suggestion click while a trace runs): only the newest one
  // writes its trace, and `following` stays on until it has ended.
  void run(std::string value) const;
  // Follows exactly `spec` (an opened link's: its key, value and window) over the scanned
  // tables, and selects `card` in the trace that comes back; `run` builds its spec from the
  // choices and goes through here.
  void run_spec(trace::TraceSpec spec, std::optional<std::string> card = std::nullopt) const;
};

Follow follow_of(const HomeState& st);

// Reactions. Each subscribes to what it depends on and peeks at the rest.
// Searches values of the chosen key containing the typed text, `kSuggestDelay` after the last
// keystroke. Depends on `follow_text`.
void search_suggestions(const HomeState& st);
// The value box goes with the Trace tab and with the chosen key; what was typed into it, and
// the suggestions for that, go with it. Depends on the tab, `insights` and `key_field`.
void clear_value_box(const HomeState& st);
// Follows the newest recent value once per visit, as soon as a key is chosen on a scanned
// workspace. Depends on the scan's state and `key_field`.
void refollow_once(const HomeState& st);

// An opened link, once: as soon as the workspace is scanned and a key is chosen, chooses the
// link's key (by identity, else by label), its lane field and rules, puts its absolute window
// in place of the range and follows its value, selecting its card. Until then, and when it
// cannot be followed, the newest recent value is not followed; a link whose key the scan did
// not find says so beside the trace. Depends on the scan's state and `key_field`.
void follow_link(const HomeState& st, const link::Link& link, bool& done);

inline constexpr std::chrono::milliseconds kSuggestDelay{350};

// The Trace tab: the value box, the trace split into lanes by the lane choice, and the document
// panel of the selected card. Its callbacks and the trace as shown, made on every render (one
// identity each for the screen's life).
struct TraceActions {
  ui::Callback<std::string> on_follow;  // a value to follow, from the box or a card
  ui::Callback<std::string> on_typed;
  ui::Callback<> on_clear;  // forgets the recent values
  ui::Callback<std::string> on_lane;
  ui::Callback<std::string> on_select;  // a card's id: selects it, or unselects it if it was
  ui::Callback<> on_close_doc;
  ui::Callback<std::string> on_find_text;
  ui::Callback<> on_find_close;
  ui::Callback<bool> on_find_only;
  // From the document panel: follow a value of the selected card (under the key that binds its
  // field there, else the chosen key), or add a term to the find.
  ui::Callback<std::string, std::string> on_pivot;
  ui::Callback<std::string> on_find_term;
  ui::Callback<std::string> on_copy_query;  // a lane's query text, onto the clipboard
  ui::Callback<std::string> on_note;        // what a share action says
  ui::Callback<std::vector<std::string>> on_redacted;  // the complete new list, saved
  ui::Memo<std::vector<std::string>> redact_options;   // the scanned tables' scalar fields
  ui::Memo<std::optional<SharedTrace>> shown;
  // Big traces: `shown` with repeats folded; a card clicked or opened (a folded one unfolds,
  // any other goes to on_select); the folding toggle; a cut lane's Load all, its order, Stop.
  ui::Memo<FoldedTrace> drawn{};
  ui::Callback<std::string> on_card{};
  ui::Callback<std::string> on_folding{};
  ui::Callback<std::string> on_order{};
  ui::Callback<> on_stop{};
  ui::Callback<std::string> on_load_all{};
};
TraceActions trace_actions(ui::Scope& s, const HomeState& st);
ui::Element trace_tab(const HomeState& st, const TraceActions& actions);
// Opens the find box over the trace (or gives it the focus again), with `term` added to what
// is typed when there is one.
void open_find(const HomeState& st, const std::string& term = {});
// The document panel of the selected card, while the Trace tab shows and the card is still in
// the trace; empty otherwise.
ui::Element trace_doc_panel(const HomeState& st, const TraceActions& actions);

}  // namespace qor::screens
