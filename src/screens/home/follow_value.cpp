#include "screens/home/follow_value.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/utf8.hpp"

namespace qor::screens {

using namespace qor::ui;
namespace utf8 = support::utf8;

namespace {

constexpr std::size_t kShortenAbove = 20;  // characters
constexpr std::size_t kShortenHead = 10;
constexpr std::size_t kShortenTail = 6;

}  // namespace

std::string shorten_value(std::string_view text) {
  return utf8::shorten(text, kShortenAbove, kShortenHead, kShortenTail);
}

namespace {

// The suggestions under the box, `lit` the one the arrow keys moved to (-1: none). `pick`
// fills the box with a value and follows it: filling the box from here is not typing.
Element suggestion_list(const FollowValueProps& props, int lit, const std::function<void(const std::string&)>& pick) {
  std::vector<Element> rows;
  rows.reserve(props.suggestions.size());
  for (std::size_t i = 0; i < props.suggestions.size(); ++i) {
    const std::string& v = props.suggestions[i];
    const bool on = static_cast<int>(i) == lit;
    // A press on a row keeps the focus in the box, so the list stays for the click.
    rows.push_back(button()
                       .cls(on ? "suggest-row on" : "suggest-row")
                       .attr("role", "option")
                       .attr("aria-selected", on ? "true" : "false")
                       .attr("tabindex", "-1")
                       .on("mousedown", [](const Event&) {}, ListenOptions{.prevent_default = true, .prevent_nav_keys = false})
                       .on_click([pick, v] { pick(v); })
                       .add(v));
  }
  return div().cls("suggest-list").attr("role", "listbox").attr("aria-label", "Suggestions").add(
      props.searching && props.suggestions.empty() ? div().cls("suggest-empty").add("searching…") : Element{},
      std::move(rows));
}

// The recent values as chips that follow them again, and the button that forgets them.
Element recent_row(const FollowValueProps& props, const std::function<void(const std::string&)>& pick) {
  if (props.recent.empty()) return {};
  return div().cls("recent-row").add(
      span().cls("recent-label").add("Recent"), for_each(props.recent, [&](const history::Entry& e) {
        return button()
            .cls("recent-chip")
            .attr("title", e.value + "\ntraced on " + e.key)
            .disabled(props.busy)
            .on_click([pick, v = e.value] { pick(v); })
            .add(shorten_value(e.value));
      }),
      div().cls("spacer"),
      button().cls("recent-clear").attr("title", "Forget these values").on_click([clear = props.on_clear] { clear(); }).add("clear"));
}

}  // namespace

Element FollowValue(Scope& s, const FollowValueProps& props) {
  auto text = s.signal_with([&props] { return props.recent.empty() ? std::string() : props.recent.front().value; });
  // The suggestion the arrow keys moved to (-1: none), and whether the list was dismissed
  // (Escape, the box lost focus, or a trace started); typing brings it back.
  auto highlight = s.signal(-1);
  auto dismissed = s.signal(false);
  bool& could_follow = s.ref<bool>(false);  // the follow button was enabled at the last render
  auto& offered = s.ref<std::vector<std::string>>();  // the suggestions of the last render

  const std::string& current = text.get();
  const std::string trimmed(utf8::trim(current));
  const bool can_follow = !trimmed.empty() && !props.busy;
  could_follow = can_follow;

  auto follow = [text, dismissed, highlight, on_follow = props.on_follow](const std::string& value) {
    dismissed.set(true);
    highlight.set(-1);
    on_follow(value);
  };
  auto follow_typed = [text, follow] {
    const std::string value(utf8::trim(text.peek()));
    if (!value.empty()) follow(value);
  };
  auto pick = [text, follow](const std::string& v) {
    text.set(v);
    follow(v);
  };

  // Shown unless the text is one of the suggestions, or nothing is found and nothing is looked
  // for, or the list was dismissed.
  const bool exact = std::find(props.suggestions.begin(), props.suggestions.end(), trimmed) != props.suggestions.end();
  const bool open = !exact && !dismissed.get() && (props.searching || !props.suggestions.empty());
  const int lit = open && highlight.get() < static_cast<int>(props.suggestions.size()) ? highlight.get() : -1;
  offered = exact ? std::vector<std::string>{} : props.suggestions;
  Element suggestions = open ? suggestion_list(props, lit, pick) : Element{};

  auto on_key = [&could_follow, &offered, highlight, dismissed, pick, follow_typed](const Event& e) {
    const int n = static_cast<int>(offered.size());
    const int at = dismissed.peek() ? -1 : highlight.peek();
    if (e.key == "ArrowDown" && n > 0) {
      dismissed.set(false);
      highlight.set(at + 1 < n ? at + 1 : n - 1);
    } else if (e.key == "ArrowUp" && n > 0 && !dismissed.peek()) {
      highlight.set(at > 0 ? at - 1 : -1);
    } else if (e.key == "Escape") {
      dismissed.set(true);
      highlight.set(-1);
    } else if (e.key == "Enter") {
      if (at >= 0 && at < n) {
        pick(offered[static_cast<std::size_t>(at)]);
      } else if (could_follow) {
        follow_typed();
      }
    }
  };

  return div().cls("panel follow-panel").add(
      div().cls("follow-row").add(
          div().cls("az-field").add(
              label().add("Follow one value of " + props.key_label),
              input()
                  .attr("type", "text")
                  .attr("placeholder", "paste a value, or type part of one…")
                  .value(current)
                  .attr("aria-label", "Follow one value of " + props.key_label)
                  .attr("aria-autocomplete", "list")
                  .attr("aria-expanded", open ? "true" : "false")
                  .on_input([text, highlight, dismissed, typed = props.on_typed](const std::string& v) {
                    text.set(v);
                    highlight.set(-1);
                    dismissed.set(false);
                    typed(v);
                  })
                  .on_keydown(on_key)
                  .on("blur", [dismissed](const Event&) { dismissed.set(true); }),
              std::move(suggestions)),
          button()
              .cls("btn-primary")
              .disabled(!can_follow)
              .on_click(follow_typed)
              .add(props.busy ? "Following..." : "Follow →")),
      recent_row(props, pick));
}

}  // namespace qor::screens
