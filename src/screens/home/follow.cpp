#include "screens/home/follow.hpp"

#include <algorithm>
#include <utility>

namespace qor::screens {

using namespace qor::ui;

namespace {

constexpr std::size_t kDetailFields = 6;

Task<> follow_task(Follow f, Latest::Ticket mine, std::string customer_id,
                   std::vector<std::string> tables, trace::TraceSpec spec) {
  // The job is a named local: g++ 12 destroys a capturing lambda twice when it is a temporary
  // inside a co_await expression.
  auto job = [settings = f.settings, customer_id, tables = std::move(tables), spec = std::move(spec)] {
    return trace::run(settings, customer_id, tables, spec);
  };
  auto result = co_await blocking(std::move(job));
  mine.finish();
  if (!mine.current()) co_return;  // a newer run owns the trace and `following`
  // `run` never fails as a whole; a job that threw keeps the trace shown.
  if (result) f.trace.set(SharedTrace(std::move(*result)));
  f.following.set(false);
}

}  // namespace

trace::TraceSpec trace_spec(const discover::Insights& insights, const discover::KeyCandidate& key,
                            const std::string& value, const std::string& time_field,
                            const std::string& label_field, loganalytics::TimeRange range) {
  trace::TraceSpec spec{.key = key, .value = value, .time_field = time_field,
                        .label_field = label_field, .detail_fields = {}, .range = range};
  const std::size_t n = std::min(kDetailFields, insights.labels.size());
  for (std::size_t i = 0; i < n; ++i) spec.detail_fields.push_back(insights.labels[i].key);
  return spec;
}

void Follow::run(const std::string& customer_id, const std::string& value,
                 loganalytics::TimeRange range) const {
  const SharedInsights current = insights.peek();
  const discover::KeyCandidate* key = current->key(key_field.peek());
  if (!key) return;

  recent.set(history::record(customer_id, history::Entry{.value = value, .key = key->label}));
  trace::TraceSpec spec = trace_spec(*current, *key, value, time_field.peek(), label_field.peek(), range);
  following.set(true);
  selected_block.set(std::nullopt);
  // The ticket is taken now, so runs are ordered by when they started.
  Latest::Ticket mine = Latest(runs).next();
  scope->spawn(follow_task(*this, std::move(mine), customer_id, current->tables, std::move(spec)));
}

}  // namespace qor::screens
