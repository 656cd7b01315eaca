#include "screens/home/doc_panel.hpp"

#include "screens/home/doc_values.hpp"

#include <algorithm>
#include <memory>

#include <chrono>
#include <cstddef>
#include <exception>
#include <string>

namespace qor::screens {

using namespace qor::ui;

std::string document_text(const support::Json& row) {
  try {
    return support::dump_pretty(row);
  } catch (const std::exception& e) {
    return std::string("could not render document: ") + e.what();
  }
}

std::string document_time(const trace::Block& block, const support::TimeZone& zone) {
  if (!block.time) return block.time_text;
  std::string text = support::format_zoned_datetime(*block.time, zone);
  if (block.ingestion_time) text += " \u00b7 " + std::string(trace::kIngestionTimeTitle);
  return text;
}

std::string document_footer(std::string_view text) {
  std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++lines;
  return std::to_string(lines) + " lines · " + std::to_string(text.size()) + " bytes";
}

namespace {

constexpr std::chrono::milliseconds kCopiedFor{1400};

// Each copy waits on its own; the first wait to end clears the confirmation.
Task<> clear_later(Signal<bool> copied) {
  co_await sleep(kCopiedFor);
  copied.set(false);
}

// The panel shows at most this much of a document: a hostile row (JSON nested thousands deep
// grows quadratically when indented) must not freeze the page. Copy still takes it whole.
constexpr std::size_t kShownBytes = 2 << 20;

// The first `limit` bytes of `text`, ending on a character boundary, and "…" on a line of its
// own when anything was left out.
std::string shown_part(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "\n…";
}

// What the panel shows of a row, made again only when the card's row changes.
struct RowText {
  std::shared_ptr<const std::string> text;  // shared with the copy handler, never copied
  std::string shown;
  std::string footer;
};

RowText row_text(const trace::SharedRow& row) {
  auto text = std::make_shared<const std::string>(document_text(*row));
  std::string shown = shown_part(*text, kShownBytes);
  std::string footer = document_footer(*text);
  return RowText{.text = std::move(text), .shown = std::move(shown), .footer = std::move(footer)};
}

// The card's time; hovered, in UTC and in the zone.
Element time_line(const trace::Block& block, const support::TimeZone& zone) {
  const std::string time = document_time(block, zone);
  if (time.empty()) return {};
  Element line = p().cls("meta doc-time");
  if (block.time) line.attr("title", support::format_hover_time(*block.time, zone));
  return std::move(line).add(time);
}

}  // namespace

Element DocPanel(Scope& s, const DocPanelProps& props) {
  auto copied = s.signal(false);
  const RowText& cache = s.derived(props.block.row, row_text);

  auto copy = [&s, copied, text = cache.text] {
    if (!s.copy_text(*text)) return;
    copied.set(true);
    s.spawn(clear_later(copied));
  };
  auto close = props.on_close;
  const bool done = copied.get();

  // Escape anywhere in the panel closes it (the trace then gives the focus back to the card).
  return aside().cls("doc-panel").attr("aria-label", "Document of " + props.block.label).on("keydown", [close](const Event& e) {
    if (e.key == "Escape") close();
  }).add(
      div().cls("doc-head").add(
          div().style("min-width:0;").add(h3().add(props.block.label), span().cls("doc-source").add(props.source)),
          button().cls("btn").attr("title", "Close document").attr("aria-label", "Close document").on_click([close] { close(); }).add("✕")),
      time_line(props.block, props.zone),
      component(DocValues, DocValuesProps{.row = props.block.row, .on_follow = props.on_follow_value, .on_find = props.on_find},
                "DocValues"),
      div().cls("doc-body").add(pre().cls("doc-json").add(cache.shown),
                                button()
                                    .attr("title", "Copy the row as JSON")
                                    .cls(done ? "doc-copy done" : "doc-copy")
                                    .on_click(copy)
                                    .add(done ? "copied" : "copy")),
      p().cls("meta doc-foot").add(cache.footer));
}

}  // namespace qor::screens
