/*
 * Turns the rows of one summarising log query into exception groups and ranks them. recurring
 * sends the fixed query text through the client, and build reads each row column by column.
 * measure derives a firing rhythm from the row's timestamps, hints_for writes explanations from
 * the finished fields, and sort_groups puts the regular groups first. A malformed cell falls back
 * to an empty value and does not fail its row.
 */
#include "services/exceptions/exceptions.hpp"

#include <algorithm>
#include <cmath>

#include "support/time.hpp"
#include "support/utf8.hpp"

namespace qor::exceptions {
namespace {

// Looks a column up only in an object row; any other JSON value, or a missing column, gives null.
const support::Json* member(const support::Json& row, const char* name) {
  if (!row.is_object()) return nullptr;
  auto it = row.find(name);
  return it == row.end() ? nullptr : &*it;
}

std::string string_of(const support::Json& row, const char* name) {
  const auto* v = member(row, name);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Accepts whole numbers only: a negative one, a fraction such as 2.5 or a text such as "12" all
// become 0.
std::uint64_t count_of(const support::Json& row, const char* name) {
  const auto* v = member(row, name);
  if (!v) return 0;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    auto n = v->get<std::int64_t>();
    return n >= 0 ? static_cast<std::uint64_t>(n) : 0;
  }
  return 0;
}

std::optional<std::int64_t> time_of(const support::Json& row, const char* name) {
  const auto* v = member(row, name);
  return v ? support::parse_time(*v) : std::nullopt;
}

// Keeps only non-empty texts from an array column, so ["GET /", "", 7, null] yields just "GET /";
// a column that is not an array gives an empty list.
std::vector<std::string> strings_of(const support::Json& row, const char* name) {
  std::vector<std::string> out;
  const auto* v = member(row, name);
  if (!v || !v->is_array()) return out;
  for (const auto& e : *v) {
    if (e.is_string() && !e.get_ref<const std::string&>().empty()) out.push_back(e.get<std::string>());
  }
  return out;
}

// Takes the times by value because it sorts them. At least four times, so three gaps, are needed
// before a rhythm is reported.
std::optional<Cadence> measure(std::vector<std::int64_t> times) {
  if (times.size() <= 3) return std::nullopt;
  std::ranges::sort(times);
  auto gaps = cadence(times);
  const double gap = detail::median(gaps);
  // A median gap of 0, as when every time is equal, gives no rhythm; it would also be the divisor
  // below.
  if (!(gap > 0)) return std::nullopt;
  std::vector<double> deviations;
  deviations.reserve(gaps.size());
  for (double g : gaps) deviations.push_back(std::abs(g - gap));
  // Spread is the median absolute deviation relative to the gap. Gaps 7.5, 7.5, 12.5 and 12.5 have
  // a median of 10 and deviations of 2.5 each, so the spread is 0.25, which is not below the limit
  // and so not regular.
  const double spread = detail::median(deviations) / gap;
  return Cadence{.gap = gap, .spread = spread, .regular = gap >= 5 && spread < 0.25};
}

}  // namespace

std::string_view hint_class(HintKind kind) {
  switch (kind) {
    case HintKind::Cause: return "exc-hint cause";
    case HintKind::Cadence: return "exc-hint cadence";
    case HintKind::Shared: return "exc-hint shared";
  }
  // Reached only for a value outside the three enumerators.
  return "exc-hint";
}

// Built once on first call. The text is constant, so nothing from the caller can change it.
const std::string& recurring_query() {
  static const std::string kQuery =
      "AppExceptions\n"
      // make_list keeps the order of sorted input; without this the 200 times of a busy
      // group are an arbitrary subset and its gaps (and so its rhythm) come out wrong.
      "| order by TimeGenerated desc\n"
      "| summarize Count = sum(ItemCount), Events = count(),\n"
      "            First = min(TimeGenerated), Last = max(TimeGenerated),\n"
      "            Times = make_list(TimeGenerated, 200),\n"
      "            Roles = make_set(AppRoleName, 8),\n"
      "            Operations = make_set(OperationName, 8),\n"
      "            Correlations = make_set(OperationId, 5)\n"
      "    by ExceptionType, OuterMessage\n"
      "| where Count > 3\n"
      "| order by Count desc\n"
      "| take 100";
  return kQuery;
}

std::expected<std::vector<Group>, std::string> recurring(loganalytics::Client& client,
                                                         const std::string& workspace_id,
                                                         loganalytics::TimeRange range) {
  auto rows = client.query(workspace_id, recurring_query(), range);
  // The client's error text is passed on as is.
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<Group> groups;
  groups.reserve(rows->size());
  for (const auto& row : *rows) groups.push_back(build(row));
  sort_groups(groups);
  return groups;
}

// Times elements that parse_time rejects are dropped before measuring, so a list holding junk may
// fall below the four times that measure needs.
Group build(const support::Json& row) {
  std::vector<std::int64_t> times;
  if (const auto* list = member(row, "Times"); list && list->is_array()) {
    for (const auto& e : *list) {
      if (auto t = support::parse_time(e)) times.push_back(*t);
    }
  }
  Group g;
  g.exception_type = string_of(row, "ExceptionType");
  g.message = string_of(row, "OuterMessage");
  g.count = count_of(row, "Count");
  g.events = count_of(row, "Events");
  g.first = time_of(row, "First");
  g.last = time_of(row, "Last");
  g.cadence = measure(std::move(times));
  g.roles = strings_of(row, "Roles");
  g.operations = strings_of(row, "Operations");
  g.correlations = strings_of(row, "Correlations");
  // Hints run last because they read the message, roles, operations and cadence set above.
  g.hints = detail::hints_for(g);
  return g;
}

// Does not sort, so unsorted input would give negative gaps. Fewer than two times give no gaps,
// and equal neighbours give a gap of 0.
std::vector<double> cadence(std::span<const std::int64_t> sorted_times) {
  std::vector<double> gaps;
  for (std::size_t i = 1; i < sorted_times.size(); ++i) {
    gaps.push_back(static_cast<double>(sorted_times[i] - sorted_times[i - 1]) / 1000.0);
  }
  return gaps;
}

// Sorts a copy, so the caller's span is untouched: {4, 1, 3, 2} sorts to 1, 2, 3, 4 and gives (2 +
// 3) / 2 = 2.5.
double detail::median(std::span<const double> values) {
  if (values.empty()) return 0;
  std::vector<double> v(values.begin(), values.end());
  std::ranges::sort(v);
  const std::size_t mid = v.size() / 2;
  if (v.size() % 2 == 1) return v[mid];
  return (v[mid - 1] + v[mid]) / 2;
}

std::string human_gap(double seconds) {
  const long long s = std::llround(seconds);  // halves away from zero
  std::string out;
  // Rounding happens before the unit is chosen, so 89.5 becomes 90 and prints as "1m 30s", not in
  // seconds.
  if (s < 90) {
    out = std::to_string(s);
    out += 's';
  } else if (s < 3600) {
    out = std::to_string(s / 60);
    out += 'm';
    if (s % 60 != 0) {
      out += ' ';
      out += std::to_string(s % 60);
      out += 's';
    }
  } else {
    // Seconds are dropped from an hour on: 3659 gives "1h" and 3661 gives "1h 1m".
    out = std::to_string(s / 3600);
    out += 'h';
    if (s % 3600 / 60 != 0) {
      out += ' ';
      out += std::to_string(s % 3600 / 60);
      out += 'm';
    }
  }
  return out;
}

std::vector<Hint> detail::hints_for(const Group& group) {
  std::vector<Hint> hints;
  // The message is lower-cased so the phrase tests ignore case; the exception type is compared
  // exactly.
  const std::string message = support::utf8::lower(group.message);
  if (message.find("unable to start") != std::string::npos) {
    hints.push_back({"A trigger or listener failed to initialise — usually a bad connection string "
                     "or config that never resolved. Nothing on this path is running.",
                     HintKind::Cause});
  }
  if (group.exception_type == "System.ArgumentException" &&
      message.find("dbconnectionoptions") != std::string::npos) {
    hints.push_back({"Malformed or empty SQL connection string — almost always an unresolved Key "
                     "Vault reference rather than a bad literal. Check the app's Key Vault "
                     "references below.",
                     HintKind::Cause});
  }
  const std::size_t roles = group.roles.size();
  const std::size_t operations = group.operations.size();
  // The larger of the two counts decides whether the failure is shared. The shown count prefers
  // apps when there are at least two, so 2 roles and 5 operations give "across 2 apps … not 5
  // separate bugs".
  const std::size_t n = std::max(roles, operations);
  if (n > 1) {
    // Built by appending: g++ 12 warns falsely on `"literal" + std::string` when optimising.
    std::string text = "Same failure across ";
    text += std::to_string(roles >= 2 ? roles : operations);
    text += roles >= 2 ? " apps" : " operations";
    text += " — one shared cause (a single app setting or connection), not ";
    text += std::to_string(n);
    text += " separate bugs.";
    hints.push_back({std::move(text), HintKind::Shared});
  }
  // Only a regular cadence earns a hint; an irregular one stays on the group unexplained.
  if (group.cadence && group.cadence->regular) {
    std::string text = "Fires every ~";
    text += human_gap(group.cadence->gap);
    text += " on a fixed interval — something is retrying on a timer. That is a stuck listener or "
            "a dropped connection, not a transient.";
    hints.push_back({std::move(text), HintKind::Cadence});
  }
  return hints;
}

void sort_groups(std::vector<Group>& groups) {
  auto regular = [](const Group& g) { return g.cadence && g.cadence->regular; };
  // Stable, so groups with equal regularity and count keep the query's order; a group without a
  // cadence ranks as irregular.
  std::ranges::stable_sort(groups, [&](const Group& a, const Group& b) {
    if (regular(a) != regular(b)) return regular(a);
    return a.count > b.count;
  });
}

}  // namespace qor::exceptions
