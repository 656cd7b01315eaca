#include "screens/home/find_box.hpp"

#include <utility>

namespace qor::screens {

using namespace qor::ui;

std::string find_count_text(const FindCount& count) {
  if (!count.active) return {};
  if (!count.hint.empty()) return count.hint;
  if (count.matches == 0) return "no match";
  if (count.place) return std::to_string(*count.place) + " of " + std::to_string(count.matches);
  return std::to_string(count.matches) + (count.matches == 1 ? " match" : " matches");
}

Element find_box(const FindState& find, const FindCount& count, Callback<bool> on_step) {
  const std::string said = find_count_text(count);
  Element field = input()
                      .cls("find-input")
                      .attr("type", "search")
                      .attr("aria-label", "Find in trace")
                      .attr("placeholder", "find: text, field=value, field!=value, table:Name, is:error")
                      .attr("data-focus", std::to_string(find.focus))
                      .value(find.text)
                      .on_input([on = find.on_text](const std::string& v) { on(v); })
                      .on_keydown([on_step, close = find.on_close](const Event& e) {
                        if (e.key == "Enter") on_step(!e.has(Event::kShift));
                        if (e.key == "Escape") close();
                      });
  return div()
      .cls("find-box")
      .attr("role", "search")
      .add(std::move(field),
           span()
               .cls(count.hint.empty() ? "find-count" : "find-count hint")
               .attr("aria-live", "polite")
               .add(said),
           button()
               .cls("btn btn-small")
               .attr("title", "Previous match (Shift+Enter)")
               .attr("aria-label", "Previous match")
               .disabled(count.matches == 0)
               .on_click([on_step] { on_step(false); })
               .add("↑"),
           button()
               .cls("btn btn-small")
               .attr("title", "Next match (Enter)")
               .attr("aria-label", "Next match")
               .disabled(count.matches == 0)
               .on_click([on_step] { on_step(true); })
               .add("↓"),
           label().cls("find-only").add(input()
                                            .attr("type", "checkbox")
                                            .checked(find.only)
                                            .on_change([on = find.on_only](const std::string& v) { on(v == "true"); }),
                                        "matches only"),
           button()
               .cls("btn btn-small")
               .attr("title", "Close the find (Escape)")
               .attr("aria-label", "Close the find")
               .on_click([close = find.on_close] { close(); })
               .add("✕"));
}

}  // namespace qor::screens
