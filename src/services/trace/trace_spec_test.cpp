/*
 * Checks how default_trace_spec fills a TraceSpec from discovery candidates and how
 * trace_from_rows turns per-table rows into lanes. When the caller passes no role choices, the
 * spec takes the first time candidate and the first label candidate. Caller choices replace them,
 * even when empty. The detail fields are always the first six label candidates. The lane test pins
 * the order and status of lanes for bound tables with rows, without rows and with errors, and for
 * unbound tables.
 */
#include "services/trace/trace_spec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qor::trace {
namespace {

using support::Json;
using ::testing::ElementsAre;

// A candidate with only its key set, which is all default_trace_spec reads from it in these tests.
discover::RoleCandidate role(std::string key) {
  discover::RoleCandidate r;
  r.key = std::move(key);
  return r;
}

// Binds the key as a string field OrderId in Events, Orders and Payments only, so Audit and Stray
// below are tables the key is not bound in.
discover::KeyCandidate order_key() {
  discover::KeyCandidate key;
  key.label = "orderid";
  for (const char* table : {"Events", "Orders", "Payments"}) {
    discover::Binding b;
    b.table = table;
    b.field = "OrderId";
    b.kind = "string";
    key.bindings.push_back(b);
  }
  return key;
}

TEST(DefaultTraceSpec, TopCandidatesUnlessChosenAndSixDetails) {
  discover::Insights insights;
  insights.times = {role("timegenerated"), role("properties.when")};
  for (const char* l : {"level", "name", "resultcode", "approlename", "url", "message", "client", "x"})
    insights.labels.push_back(role(l));
  const discover::KeyCandidate key = order_key();

  // No choices are passed, so both roles come from the head of each candidate list.
  const TraceSpec spec = default_trace_spec(insights, key, "SO-1", loganalytics::TimeRange::LastWeek);
  EXPECT_EQ(spec.key, key);
  EXPECT_EQ(spec.value, "SO-1");
  EXPECT_EQ(spec.time_field, "timegenerated");
  EXPECT_EQ(spec.label_field, "level");
  EXPECT_THAT(spec.detail_fields,
              ElementsAre("level", "name", "resultcode", "approlename", "url", "message"));
  EXPECT_EQ(spec.range, loganalytics::TimeRange::LastWeek);

  // The user's choices win, an empty choice included; the details stay the candidates'.
  const TraceSpec chosen = default_trace_spec(insights, key, "SO-1", loganalytics::TimeRange::LastWeek,
                                        {.time_field = "properties.when", .label_field = ""});
  // The chosen time field is the second candidate, which shows that a choice need not be the
  // top-ranked one.
  EXPECT_EQ(chosen.time_field, "properties.when");
  EXPECT_EQ(chosen.label_field, "");
  EXPECT_EQ(chosen.detail_fields, spec.detail_fields);

  // Without candidates there is no time, no label and no detail.
  const TraceSpec bare = default_trace_spec({}, key, "SO-1", loganalytics::TimeRange::LastWeek);
  EXPECT_EQ(bare.time_field, "");
  EXPECT_EQ(bare.label_field, "");
  EXPECT_TRUE(bare.detail_fields.empty());
}

TEST(DefaultTraceSpec, TheWindowsChoicesWithTheValueAsGiven) {
  // The window's follow passes both role cells, whatever the candidates rank first.
  discover::Insights insights;
  insights.times = {role("properties.when")};
  for (int i = 0; i < 8; ++i) insights.labels.push_back(role("l" + std::to_string(i)));
  // The key is compared whole, so every member set here must come back in spec.key unchanged.
  const discover::KeyCandidate key{.id = "T\x01k", .label = "k"};
  const TraceSpec spec = default_trace_spec(insights, key, " v ", loganalytics::TimeRange::LastWeek,
                                            {.time_field = "timegenerated", .label_field = "name"});
  EXPECT_EQ(spec.key, key);
  EXPECT_EQ(spec.value, " v ");  // not trimmed here: callers trim what the user typed
  EXPECT_EQ(spec.time_field, "timegenerated");
  EXPECT_EQ(spec.label_field, "name");
  // Passing choices for both roles does not shift the details: they still start at the first label
  // candidate.
  EXPECT_THAT(spec.detail_fields, ElementsAre("l0", "l1", "l2", "l3", "l4", "l5"));
  EXPECT_EQ(spec.range, loganalytics::TimeRange::LastWeek);
  // With only two label candidates the details are just those two, and empty choices give the same
  // details.
  insights.labels.resize(2);
  EXPECT_THAT(default_trace_spec(insights, key, "v", loganalytics::TimeRange::LastDay,
                                 {.time_field = "", .label_field = ""})
                  .detail_fields,
              ElementsAre("l0", "l1"));
}

TEST(TraceFromRows, LanesByBindingErrorAndRows) {
  TraceSpec spec;
  spec.key = order_key();
  spec.value = "SO-1";
  spec.time_field = "t";
  std::map<std::string, TableRows> rows;
  rows["Orders"].rows = {Json{{"OrderId", "SO-1"}, {"t", "2024-05-01T08:00:00Z"}}};
  rows["Payments"].error = "the query timed out";
  rows["Stray"].rows = {Json{{"OrderId", "SO-1"}}};  // not followed: left out

  // The tables are listed out of order on purpose, so the expected lane order below does not come
  // from this list's order.
  const Trace t = trace_from_rows(spec, {"Audit", "Orders", "Events", "Payments"}, rows, true);
  ASSERT_EQ(t.lanes.size(), 4u);
  EXPECT_EQ(t.lanes[0].name, "Orders");
  EXPECT_EQ(t.lanes[0].status, LaneStatus::Reached);
  EXPECT_EQ(t.lanes[0].detail, "OrderId");
  EXPECT_EQ(t.lanes[1].name, "Events");
  // Events is bound but has no entry in rows, so its lane is Awaiting rather than Reached or
  // Failed.
  EXPECT_EQ(t.lanes[1].status, LaneStatus::Awaiting);
  EXPECT_EQ(t.lanes[2].name, "Payments");
  EXPECT_EQ(t.lanes[2].status, LaneStatus::Failed);
  EXPECT_EQ(t.lanes[2].error, "the query timed out");
  EXPECT_EQ(t.lanes[2].detail, "OrderId");
  // Audit has no binding for the key, so it is OffPath and gets no detail field.
  EXPECT_EQ(t.lanes[3].name, "Audit");
  EXPECT_EQ(t.lanes[3].status, LaneStatus::OffPath);
  EXPECT_EQ(t.lanes[3].detail, std::nullopt);
  // Only rows from followed tables count: the one Orders row, not the Stray row.
  EXPECT_EQ(t.rows, 1u);
  EXPECT_EQ(t.value, "SO-1");
  EXPECT_EQ(t.key_label, "orderid");
  // The trace carries the partial flag it was built with.
  EXPECT_TRUE(t.partial);
}

}  // namespace
}  // namespace qor::trace
