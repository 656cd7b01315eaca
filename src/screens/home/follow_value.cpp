#include "screens/home/follow_value.hpp"

#include <algorithm>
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

Element FollowValue(Scope& s, const FollowValueProps& props) {
  auto text = s.signal_with([&props] { return props.recent.empty() ? std::string() : props.recent.front().value; });
  bool& could_follow = s.ref<bool>(false);  // the follow button was enabled at the last render

  const std::string& current = text.get();
  const std::string trimmed(utf8::trim(current));
  const bool can_follow = !trimmed.empty() && !props.busy;
  could_follow = can_follow;

  auto follow_typed = [text, on_follow = props.on_follow] {
    const std::string value(utf8::trim(text.peek()));
    if (!value.empty()) on_follow(value);
  };

  // Shown unless the text is one of the suggestions, or nothing is found and nothing is looked for.
  const bool exact = std::find(props.suggestions.begin(), props.suggestions.end(), trimmed) != props.suggestions.end();
  Element suggestions;
  if (!exact && (props.searching || !props.suggestions.empty())) {
    suggestions = div().cls("suggest-list").add(
        props.searching && props.suggestions.empty() ? div().cls("suggest-empty").add("searching…") : Element{},
        for_each(props.suggestions, [&](const std::string& v) {
          // Filling the box from here is not typing: on_typed is not told.
          return button().cls("suggest-row").on_click([text, v, on_follow = props.on_follow] {
            text.set(v);
            on_follow(v);
          }).add(v);
        }));
  }

  Element recent;
  if (!props.recent.empty()) {
    recent = div().cls("recent-row").add(
        span().cls("recent-label").add("Recent"), for_each(props.recent, [&](const history::Entry& e) {
          return button()
              .cls("recent-chip")
              .attr("title", e.value + "\ntraced on " + e.key)
              .disabled(props.busy)
              .on_click([text, v = e.value, on_follow = props.on_follow] {
                text.set(v);
                on_follow(v);
              })
              .add(shorten_value(e.value));
        }),
        div().cls("spacer"),
        button().cls("recent-clear").attr("title", "Forget these values").on_click([clear = props.on_clear] { clear(); }).add("clear"));
  }

  return div().cls("panel follow-panel").add(
      div().cls("follow-row").add(
          div().cls("az-field").add(
              label().add("Follow one value of " + props.key_label),
              input()
                  .attr("type", "text")
                  .attr("placeholder", "paste a value, or type part of one…")
                  .value(current)
                  .on_input([text, typed = props.on_typed](const std::string& v) {
                    text.set(v);
                    typed(v);
                  })
                  .on_keydown([&could_follow, follow_typed](const Event& e) {
                    if (e.key == "Enter" && could_follow) follow_typed();
                  }),
              std::move(suggestions)),
          button()
              .cls("btn-primary")
              .disabled(!can_follow)
              .on_click(follow_typed)
              .add(props.busy ? "Following..." : "Follow →")),
      std::move(recent));
}

}  // namespace qor::screens
