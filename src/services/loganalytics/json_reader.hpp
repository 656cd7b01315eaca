#pragma once
// A fast reader for the query API's answers and the JSON text of dynamic cells. A result
// of 5000 rows is several megabytes, much of it JSON text nested in string cells, and the
// general parser spends most of its time per byte; this one scans runs of plain bytes at
// once. It accepts exactly the texts the general parser accepts and builds the same value
// (a repeated member: the last one wins); it gives up (std::nullopt) on anything it does
// not read itself — bad syntax, a number it can't convert exactly, nesting beyond 256 —
// so callers fall back to the general parser for the verdict and its message.
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace qor::loganalytics {

// Called for every string cell of a query answer's rows ("tables"[i]."rows"[j][k]) with the
// cell's text, to store the cell's value in `out`; it may take the text.
using CellReader = void (*)(std::string& text, support::Json& out);

// With `cell`, the text is read as a query answer; without, as any JSON text.
std::optional<support::Json> read_json_fast(std::string_view text, CellReader cell = nullptr);

}  // namespace qor::loganalytics
