/*
 * Lists a row's scalar values by field path under the document panel, each as a button that opens
 * a small menu to follow, find or copy that value. scalar_values walks nested objects depth first,
 * joins keys with dots, and stops at a limit. DocValues rebuilds that list only when the row
 * changes. One signal holds the index of the value whose menu is open, so at most one menu shows
 * at a time. find_term turns a field and a value into a term for the find.
 */
#include "screens/home/doc_values.hpp"

#include <optional>

#include "support/utf8.hpp"

namespace qor::screens {

using namespace qor::ui;

namespace {

// Caps how many values are listed, so a very wide row still gives a short list.
constexpr std::size_t kMaxValues = 200;

// Members of an object recurse with dotted paths; any other value at a non-empty path is added
// only when trace::scalar_text gives it a text. The check after each member stops the loop as soon
// as a nested call reaches the limit. A row that is not an object has an empty path, so it yields
// nothing.
void collect(const support::Json& value, const std::string& path, std::size_t limit,
             std::vector<std::pair<std::string, std::string>>& out) {
  if (out.size() >= limit) return;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      collect(member, path.empty() ? key : path + "." + key, limit, out);
      if (out.size() >= limit) return;
    }
    return;
  }
  if (path.empty()) return;
  if (auto text = trace::scalar_text(value)) out.emplace_back(path, std::move(*text));
}

}  // namespace

// Quotes are dropped from the value, and the value is quoted when it is empty or holds white
// space, '=' or ':'. For example, status and 500 give status=500, while msg and `say "hi"` give
// msg="say hi".
std::string find_term(const std::string& field, const std::string& value) {
  std::string plain;  // the find language has no way to write a quote inside a value
  for (char c : value)
    if (c != '"') plain += c;
  bool spaced = plain.empty();
  for (char c : plain) spaced = spaced || support::utf8::is_white_space(c) || c == '=' || c == ':';
  return spaced ? field + "=\"" + plain + "\"" : field + "=" + plain;
}

namespace {

}  // namespace

std::vector<std::pair<std::string, std::string>> scalar_values(const support::Json& row, std::size_t limit) {
  std::vector<std::pair<std::string, std::string>> out;
  collect(row, "", limit, out);
  return out;
}

Element DocValues(Scope& s, const DocValuesProps& props) {
  auto open = s.signal(std::optional<std::size_t>{});  // the value whose menu is open
  const auto& values = s.derived(props.row, [](const trace::SharedRow& row) { return scalar_values(*row, kMaxValues); });
  const auto& shown = open.get();
  std::vector<Element> rows;
  rows.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& [field, value] = values[i];
    // False for every row while no menu is open, since an empty optional equals no index.
    const bool here = shown == i;
    Element menu;
    if (here) {
      // Each menu item closes the menu first and then runs its action.
      auto done = [open] { open.set(std::nullopt); };
      // A trace file's window has nothing to follow or find in: its menu offers the copy only.
      // The first item takes the focus.
      std::vector<Element> items;
      if (props.on_follow) {
        items.push_back(button().cls("btn btn-small").attr("role", "menuitem").on_click([=, on = props.on_follow] {
          done();
          on(field, value);
        }).add("Follow this value"));
      }
      if (props.on_find) {
        items.push_back(button().cls("btn btn-small").attr("role", "menuitem").on_click([=, on = props.on_find] {
          done();
          on(find_term(field, value));
        }).add("Find in trace"));
      }
      items.push_back(button().cls("btn btn-small").attr("role", "menuitem").on_click([&s, done, value] {
        done();
        s.copy_text(value);
      }).add("Copy value"));
      // Copy value is always pushed, so the list is never empty here.
      items.front().attr("data-focus", "1");
      menu = div().cls("value-menu").attr("role", "menu").attr("aria-label", "What to do with " + field).add(
          std::move(items));
    }
    rows.push_back(div().cls("doc-value").key(field).add(
        span().cls("doc-value-field").add(field),
        button()
            .cls(here ? "doc-value-text on" : "doc-value-text")
            .attr("aria-haspopup", "menu")
            .attr("aria-expanded", here ? "true" : "false")
            .attr("aria-label", field + ": " + value)
            .attr("title", value)
            .on_click([open, i, here] { open.set(here ? std::nullopt : std::optional<std::size_t>(i)); })
            .on("keydown", [open](const Event& e) {
              // Escape on a value's button closes its menu without reaching the panel's own Escape
              // handling only if the event stops here; the menu closes either way.
              if (e.key == "Escape") open.set(std::nullopt);
            })
            .add(support::utf8::shorten(value, 60, 40, 16)),
        std::move(menu)));
  }
  // A row with no scalar values renders nothing at all, not an empty group.
  if (rows.empty()) return {};
  return div().cls("doc-values").attr("role", "group").attr("aria-label", "Values of the row").add(std::move(rows));
}

}  // namespace qor::screens
