#pragma once
// Following a value through several workspaces at once. The key's bindings name tables by the
// names key discovery showed them under ("payments-prod / PaymentEvents_CL"); each such table's
// origin says which workspace holds it and what it is really called. Every workspace that holds
// a bound table gets the batches a single workspace would (25 tables to a query); all the
// workspaces' queries go out together, at most four in flight in all, and the answers make one
// trace with a lane per shown table. Blocking.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/discover/across.hpp"
#include "services/loganalytics/client.hpp"
#include "services/trace/blocks.hpp"
#include "services/trace/trace_spec.hpp"
#include "services/trace/volume.hpp"
#include "support/settings.hpp"

namespace qor::trace {

// The queries of one follow: which workspace each goes to and which shown tables it covers.
struct AcrossQuery {
  std::string workspace_id;
  std::string kql;
  std::vector<std::string> tables;  // shown names, in the order of the query's legs
  bool operator==(const AcrossQuery&) const = default;
};

// The queries that follow `spec.value` through the bound tables among `tables`: per workspace,
// in the order the workspaces first appear in `tables`, batches of up to 25 tables, each
// leg naming the table as the workspace does. The workspaces take turns (the first batch of
// each, then the second of each, ...) so that none waits behind another's.
std::vector<AcrossQuery> across_queries(const std::vector<discover::TableOrigin>& tables,
                                        const TraceSpec& spec, bool partial);

// Follows the value through `tables` (shown names with their origins, in the order the lanes
// are wanted before sorting): unbound tables are off-path lanes; a workspace whose queries
// fail gives failed lanes for its own tables only. Never fails as a whole.
Trace fetch_across(loganalytics::Client& client, const std::vector<discover::TableOrigin>& tables,
                   const TraceSpec& spec, bool partial);

// Connects, fetches the exact value across, and (when nothing matched and the value is not
// blank) searches for it as a fragment across, keeping the exact result if that finds nothing
// either. A connection failure fails every table's lane with its message.
Trace run_across(const Settings& settings, const std::vector<discover::TableOrigin>& tables,
                 const TraceSpec& spec);
Trace run_across(const Settings& settings, std::shared_ptr<loganalytics::Credential> credential,
                 const std::vector<discover::TableOrigin>& tables, const TraceSpec& spec);

// Up to 25 distinct values of the key, in byte order, that contain the trimmed input, over
// every workspace at once. As `suggest`: fewer than four bytes send nothing; failures add
// nothing.
std::vector<std::string> suggest_across(loganalytics::Client& client,
                                        const std::vector<discover::TableOrigin>& tables,
                                        const discover::KeyCandidate& key, std::string_view input,
                                        loganalytics::TimeRange range);

// ---- cut lanes over several workspaces -----------------------------------------------------

// What one workspace is asked for a trace: the key keeps only its bindings of that workspace's tables
// among `tables`, each naming the table as the workspace does.
TraceSpec spec_in(const TraceSpec& spec, const std::vector<discover::TableOrigin>& tables,
                  std::string_view workspace_id);

// The real row counts of the trace's cut lanes (see cut_lanes; the lanes carry shown names),
// each workspace's tables counted by its own queries, keyed by the shown names. A workspace
// that cannot be reached gives its tables that error; the others are counted.
std::map<std::string, LaneTotal> count_cut_lanes_across(const Settings& settings,
                                                        const std::vector<discover::TableOrigin>& tables,
                                                        const TraceSpec& spec, const Trace& trace);

// Loads all rows of the shown table of `lane` from the workspace that holds it (see load_all).
// A table of no known origin loads nothing and says so.
LoadedRows load_all_across(const Settings& settings, const std::vector<discover::TableOrigin>& tables,
                           const TraceSpec& spec, const Lane& lane, bool partial,
                           const LoadAllOptions& options);

}  // namespace qor::trace
