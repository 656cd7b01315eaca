#pragma once
// Following a value: the trace queries sent in batches, their rows sorted back to their
// tables and built into lanes; the retry as a fragment search; value suggestions.
// Blocking; a trace sends its batches at once (at most four in flight), suggestions one at
// a time.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/discover/keys.hpp"
#include "services/loganalytics/client.hpp"
#include "services/loganalytics/time_range.hpp"
#include "services/trace/blocks.hpp"
#include "services/trace/trace_spec.hpp"
#include "support/settings.hpp"

namespace qor::trace {

// The row a trace query packed with pack_all(true): its columns, null ones left out and
// dynamic text turned back into JSON, exactly as the client gives a plain row.
support::Json unpack_row(support::Json&& packed);

// Follows the `TraceSpec`'s value through `tables` (in that order): tables the key has no binding
// in become off-path lanes, the others are queried 25 to a query, up to four queries at once,
// their answers taken in batch order and built into lanes by `trace_from_rows`. Never fails as
// a whole: the tables of a failed query become failed lanes.
Trace fetch(const std::string& workspace_id, const std::vector<std::string>& tables,
            loganalytics::Client& client, const TraceSpec& spec, bool partial);

// Connects a client and fetches the exact value; when that finds no row (and the value is
// not blank) it searches for the value as a fragment, keeping the exact result if that finds
// nothing either. A connection failure fails every table's lane with its message.
Trace run(const Settings& settings, const std::string& workspace_id,
          const std::vector<std::string>& tables, const TraceSpec& spec);
// The same with a given credential provider in place of the process's shared one.
Trace run(const Settings& settings, std::shared_ptr<loganalytics::Credential> credential,
          const std::string& workspace_id, const std::vector<std::string>& tables,
          const TraceSpec& spec);

// "Copy query": the text of every batch the fetch sent, in batch order, one blank line
// between queries (the query editors' separator); empty when the trace was not fetched.
std::string queries_text(const Trace& trace);
// The same for one lane: the batches that asked for its table (or, for a lane of values,
// for the tables its cards came from).
std::string lane_queries_text(const Trace& trace, const Lane& lane);

// A suggestion search needs at least this many bytes of trimmed input: shorter fragments
// match too much to be worth a query.
inline constexpr std::size_t kSuggestMinBytes = 4;

// Up to 25 distinct values of the key that contain the trimmed input (kSuggestMinBytes at
// least), in byte order. Failed queries add nothing; no more queries once 25 values are known.
std::vector<std::string> suggest(loganalytics::Client& client, const std::string& workspace_id,
                                 const discover::KeyCandidate& key,
                                 const std::vector<std::string>& tables, std::string_view input,
                                 loganalytics::TimeRange range);

}  // namespace qor::trace
