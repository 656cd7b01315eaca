#include "screens/home/follow.hpp"

#include <utility>

namespace qor::screens {

using namespace qor::ui;

namespace {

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

void Follow::run(const std::string& customer_id, std::string value, loganalytics::TimeRange range) const {
  const SharedInsights current = insights.peek();
  const discover::KeyCandidate* key = current->key(key_field.peek());
  if (!key) return;

  recent.set(history::record(customer_id, history::Entry{.value = value, .key = key->label}));
  // The user's time and label choices stand, an empty one included (no time, no label).
  trace::TraceSpec spec = trace::default_trace_spec(
      *current, *key, value, range, {.time_field = time_field.peek(), .label_field = label_field.peek()});
  following.set(true);
  selected_block.set(std::nullopt);
  // The ticket is taken now, so runs are ordered by when they started.
  Latest::Ticket mine = Latest(runs).next();
  scope->spawn(follow_task(*this, std::move(mine), customer_id, current->tables, std::move(spec)));
}

}  // namespace qor::screens
