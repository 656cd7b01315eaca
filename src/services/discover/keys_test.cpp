/*
 * Checks how key candidates are linked, grouped, built, scored and ranked from table schemas, and
 * how SharedList and MissingTables behave when copied, moved, grown or kept past their source.
 * Most tests run schemas through build_nodes and key_candidates via the `candidates` helper, then
 * read labels, scores, bindings and the reasons flattened by `texts`. The LinkGroups and
 * BuildCandidate tests call link_groups and build_candidate directly on the nodes. Scores are
 * compared with exact float equality, so they pin the arithmetic and not just the order. The
 * second namespace block checks that candidates made only of timestamps carry their warning and
 * rank after all others.
 */
#include "services/discover/keys.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <type_traits>
#include <utility>

#include "services/discover/sample_workspace.hpp"
#include "services/discover/schema_builders.hpp"

namespace qor::discover {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::field;
using testing::guids;
using testing::table;

// Table names in the order the schemas are given; key_candidates takes this as scan order, which
// MissingTables lists follow.
std::vector<std::string> names_of(const std::vector<schema::TableSchema>& schemas) {
  std::vector<std::string> out;
  for (const auto& t : schemas) out.push_back(t.table);
  return out;
}

// The nodes are a temporary that ends with this call, so the returned candidates must not depend
// on them.
std::vector<KeyCandidate> candidates(const std::vector<schema::TableSchema>& schemas) {
  return key_candidates(build_nodes(schemas), names_of(schemas));
}

std::vector<std::string> texts(const KeyCandidate& c) {
  std::vector<std::string> out;
  // Each reason becomes "+ " or "- " and its text, in the candidate's own order, so a test matches
  // both the sequence and the sign of every reason.
  for (const auto& e : c.evidence) out.push_back((e.positive ? "+ " : "- ") + e.text.str());
  return out;
}

// Used to put the common values first and each table's own values after them.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(KeyCandidates, WorkedExampleScoresExactly) {
  // Three tables, 18 distinct GUIDs in 20 rows each (distinctness 0.9), 7 of them common.
  const auto common = guids(0, 7);
  const std::vector<schema::TableSchema> schemas = {
      table("AppDependencies", {field("operation_Id", concat(common, guids(100, 11)))}),
      table("AppRequests", {field("operation_Id", concat(common, guids(200, 11)))}),
      table("AppTraces", {field("operation_Id", concat(common, guids(300, 11)))}),
  };
  auto cs = candidates(schemas);
  ASSERT_EQ(cs.size(), 1u);
  const auto& c = cs[0];
  // Exact comparison: any change in how this three-table case is scored shows up here.
  EXPECT_EQ(c.score, 18.1f);
  EXPECT_THAT(texts(c), ElementsAre("+ present in 3 tables", "+ 7 values seen in more than one table",
                                    "+ a standard Azure Monitor correlation column",
                                    "+ values look like identifiers"));
  // Only the 7 common values count, since a value must be sampled in at least two of the
  // candidate's tables; the 11 per-table values do not.
  EXPECT_EQ(c.shared, 7u);
  EXPECT_EQ(c.fill, 1.0f);
  EXPECT_TRUE(c.standard);
  EXPECT_TRUE(c.id_like);
  EXPECT_FALSE(c.aliased);
  EXPECT_EQ(c.label, "operation_Id");
  // AppDependencies is the least table name of the three, so its binding supplies the id.
  EXPECT_EQ(c.id, std::string("AppDependencies\x01operation_Id"));
  EXPECT_TRUE(c.missing.empty());
  ASSERT_EQ(c.bindings.size(), 3u);
  // bindings[1] is AppRequests because bindings are sorted by table name; its 18 distinct values
  // are the 7 common plus 11 of its own.
  EXPECT_EQ(c.bindings[1], (Binding{.table = "AppRequests", .field = "operation_Id", .kind = "",
                                    .seen_in = 20, .sampled_rows = 20, .distinct = 18}));
}

TEST(KeyCandidates, SameNameLinksWithoutSharedValuesButWarns) {
  // B is given before A so that the sort of bindings by table name is visible.
  const std::vector<schema::TableSchema> schemas = {
      table("B", {field("OrderNumber", {"ORDER-0001", "ORDER-0002", "ORDER-0003"}, 15)}),
      table("A", {field("ordernumber", {"ORDER-0100", "ORDER-0200", "ORDER-0300"}, 10)}),
  };
  auto cs = candidates(schemas);
  ASSERT_EQ(cs.size(), 1u);
  const auto& c = cs[0];
  // The names differ only in case, so they link by lower-cased name although no value is shared;
  // the aliased reason still lists both spellings.
  EXPECT_THAT(texts(c), ElementsAre("+ present in 2 tables",
                                    "- no shared values in the sample — the link is unproven",
                                    "+ same values under different names: OrderNumber, ordernumber"));
  // 3 for two tables + 2 × mean fill (0.75 and 0.5).
  EXPECT_EQ(c.score, 3.0f + 2.0f * 0.625f);
  // Fills 0.75 and 0.5 come from 15 and 10 rows seen; their mean 0.625 gives 3 + 1.25 = 4.25.
  ASSERT_EQ(c.bindings.size(), 2u);
  EXPECT_EQ(c.bindings[0].table, "A");  // ascending table name, not scan order
  EXPECT_EQ(c.bindings[1].table, "B");
  // A sorts before B, so A's spelling ordernumber forms the id.
  EXPECT_EQ(c.id, std::string("A\x01ordernumber"));
}

TEST(KeyCandidates, DifferentNamesLinkOnlyOnTwoSharedValues) {
  struct Case {
    int shared;
    std::size_t candidates;
  };
  // Pairs of {common values, expected candidates}: zero or one common value leaves the differently
  // named fields as two single-table candidates; two or more join them into one.
  static constexpr Case kCases[] = {{0, 2}, {1, 2}, {2, 1}, {5, 1}};
  for (const auto& c : kCases) {
    const auto common = guids(0, static_cast<std::uint32_t>(c.shared));
    const std::vector<schema::TableSchema> schemas = {
        table("Orders", {field("OrderRef", concat(common, guids(100, 5)))}),
        table("Shipments", {field("Properties.order", concat(common, guids(200, 5)))}),
    };
    auto cs = candidates(schemas);
    ASSERT_EQ(cs.size(), c.candidates) << c.shared << " shared";
    if (c.candidates == 1) {
      // The shared count equals the number of common values placed at the front of both lists.
      EXPECT_EQ(cs[0].shared, static_cast<std::uint32_t>(c.shared));
      EXPECT_THAT(texts(cs[0]),
                  ::testing::Contains("+ same values under different names: OrderRef, "
                                      "Properties.order"));
    }
  }
}

TEST(KeyCandidates, AValueHeldByMoreThan32FieldsLinksNothing) {
  // With 32 tables each common value is held by 32 nodes, at the limit, and still links everything
  // into one candidate; with 33 it exceeds kMaxNodesPerValue and is ignored, leaving 33
  // single-table candidates.
  for (std::size_t tables : {32u, 33u}) {
    std::vector<schema::TableSchema> schemas;
    for (std::size_t i = 0; i < tables; ++i) {
      // Distinct names, so only the two common values can link them.
      schemas.push_back(table("T" + std::to_string(i),
                              {field("F" + std::to_string(i), {"common-value-1", "common-value-2"})}));
    }
    auto cs = candidates(schemas);
    EXPECT_EQ(cs.size(), tables == 32 ? 1u : 33u) << tables << " tables";
  }
}

TEST(LinkGroups, SameTableNeighboursAreNeverLinkedDirectly) {
  // Name group A1, A2, B1: only A2 and B1 are neighbours from different tables.
  const std::vector<schema::TableSchema> schemas = {
      table("A", {field("RequestKey", {"x"}), field("requestkey", {"y"})}),
      table("B", {field("REQUESTKEY", {"z"})}),
  };
  // Each field has its own single value, so no value link can bring position 0 back into the group
  // of 1 and 2.
  EXPECT_THAT(link_groups(build_nodes(schemas)), ElementsAre(ElementsAre(0u), ElementsAre(1u, 2u)));
}

TEST(LinkGroups, GroupsFollowTheirRootsNotTheirFirstMember) {
  // Positions 0 (T0.k) and 3 (T2.k) link by name, root 0; 1 (T1.m) and 4 (T3.m) likewise,
  // root 1. Then 2 (T1.x) and 3 share two values: uniting (2, 3) points root 0 at 2, so the
  // group {0, 2, 3} comes after the group {1, 4}.
  const std::vector<std::string> both = {"shared-value-a", "shared-value-b"};
  // T0.k and T3.m have no sampled values, so they can join others only by name.
  const std::vector<schema::TableSchema> schemas = {
      table("T0", {field("k", {})}),
      table("T1", {field("m", {}), field("x", both)}),
      table("T2", {field("k", both)}),
      table("T3", {field("m", {})}),
  };
  EXPECT_THAT(link_groups(build_nodes(schemas)),
              ElementsAre(ElementsAre(1u, 4u), ElementsAre(0u, 2u, 3u)));
}

TEST(LinkGroups, ChainsOfValueLinksJoinOneGroup) {
  const auto ab = guids(0, 2);
  const auto cd = guids(10, 2);
  // T1.b shares two values with T0.a and two others with T2.c, so the links chain a, b and c into
  // one group, though a and c share nothing.
  const std::vector<schema::TableSchema> schemas = {
      table("T0", {field("a", ab)}),
      table("T1", {field("b", concat(ab, cd))}),
      table("T2", {field("c", cd)}),
      table("T3", {field("d", guids(0, 1))}),  // one shared value only
  };
  // T3.d shares one value with a and b, below the two a value link needs, so it stays alone.
  EXPECT_THAT(link_groups(build_nodes(schemas)),
              ElementsAre(ElementsAre(0u, 1u, 2u), ElementsAre(3u)));
}

TEST(BuildCandidate, PicksPerTableTheFieldWithMoreDistinctThenMoreSeen) {
  struct Case {
    std::uint32_t first_distinct, first_seen, second_distinct, second_seen;
    const char* picked;
  };
  // Each case sets distinct values and rows seen for First and Second in table A; only one of them
  // becomes A's binding.
  static constexpr Case kCases[] = {
      {3, 20, 5, 10, "Second"},   // more distinct wins
      {5, 10, 3, 20, "First"},
      {4, 10, 4, 12, "Second"},   // equal distinct: more rows seen
      {4, 12, 4, 12, "First"},    // all equal: the first seen stays
  };
  for (const auto& c : kCases) {
    const std::vector<schema::TableSchema> schemas = {
        table("A", {field("First", guids(0, c.first_distinct), c.first_seen),
                    field("Second", guids(0, c.second_distinct), c.second_seen)}),
        table("B", {field("Other", guids(0, 5))}),
    };
    auto nodes = build_nodes(schemas);
    // The group is given by hand, so the fields need not link; build_candidate takes the positions
    // as they stand.
    const std::vector<std::size_t> group = {0, 1, 2};
    auto cand = build_candidate(nodes, group, names_of(schemas));
    // Three nodes but two bindings: the two fields of A collapse into one.
    ASSERT_EQ(cand.bindings.size(), 2u);
    EXPECT_EQ(cand.bindings[0].field, c.picked)
        << c.first_distinct << "/" << c.first_seen << " vs " << c.second_distinct << "/"
        << c.second_seen;
  }
}

TEST(BuildCandidate, SharedCountsOnlyThePickedFields) {
  const std::vector<schema::TableSchema> schemas = {
      table("A", {field("Small", guids(0, 3)), field("Big", guids(100, 6))}),
      table("B", {field("Other", guids(0, 3))}),
  };
  auto nodes = build_nodes(schemas);
  const std::vector<std::size_t> group = {0, 1, 2};
  auto cand = build_candidate(nodes, group, names_of(schemas));
  EXPECT_EQ(cand.bindings[0].field, "Big");
  // shared is computed over the picked fields Big and Other, which share none.
  EXPECT_EQ(cand.shared, 0u);  // the common values sit in A.Small, which was not picked
}

TEST(BuildCandidate, LabelIsTheMostUsedThenShorterThenLastPath) {
  struct Case {
    std::vector<std::string> paths;  // one per table
    const char* label;
  };
  // Case 2: every path is used once, so the shortest, oid, wins. Case 3: all are used once and of
  // equal length; in byte order Ab < aa < ab, so ab is last. Case 4: x.OrderId and OrderId are
  // used twice each, so the shorter wins.
  const Case kCases[] = {
      {{"orderId", "OrderRef", "orderId"}, "orderId"},         // most tables
      {{"Properties.orderId", "oid", "orderId"}, "oid"},       // then shorter
      {{"ab", "aa", "Ab"}, "ab"},                              // then last in byte order
      {{"x.OrderId", "OrderId", "x.OrderId", "OrderId"}, "OrderId"},
  };
  for (const auto& c : kCases) {
    std::vector<schema::TableSchema> schemas;
    for (std::size_t i = 0; i < c.paths.size(); ++i) {
      // Every table gets the same two values, so all fields link by shared values whatever their
      // names.
      schemas.push_back(table("T" + std::to_string(i), {field(c.paths[i], guids(0, 2))}));
    }
    auto cs = candidates(schemas);
    ASSERT_EQ(cs.size(), 1u);
    EXPECT_EQ(cs[0].label, c.label);
  }
}

TEST(BuildCandidate, SingleTableCandidateWarnsAndListsEveryOtherTable) {
  const std::vector<schema::TableSchema> schemas = {
      table("Zeta", {}),
      table("Orders", {field("Properties.sessionKey", {"s-1", "s-2", "s-3"}, 10)}),
      table("Alpha", {}),
      table("Beta", {}),
  };
  auto cs = candidates(schemas);
  ASSERT_EQ(cs.size(), 1u);
  const auto& c = cs[0];
  EXPECT_THAT(texts(c), ElementsAre("- only in one table — nothing to trace across",
                                    "+ name follows a common id convention"));
  // The missing names keep scan order, Zeta, Alpha, Beta, and are not sorted.
  EXPECT_EQ(c.missing.to_vector(), (std::vector<std::string>{"Zeta", "Alpha", "Beta"}));
  // 0 for one table, 2 × fill 0.5, +1 for the name hint ("session").
  EXPECT_EQ(c.score, 2.0f);
}

TEST(BuildCandidate, PercentagesRoundHalfToEven) {
  // fill 1/8 = 12.5 % and distinctness 3/8 = 37.5 %... both exact in binary.
  struct Case {
    std::uint32_t sampled, seen, distinct;
    std::vector<std::string> expected;
  };
  // The first two cases have every seen row distinct, so only the fill warning shows; the next two
  // fill every sampled row, so only the distinctness warning can. 12.5 rounds to 12 and 37.5 to
  // 38, each to the even neighbour.
  const Case kCases[] = {
      {8, 1, 1, {"- set on only 12% of sampled rows"}},
      {8, 3, 3, {"- set on only 38% of sampled rows"}},
      {20, 20, 2, {"- only 10% distinct values — looks like a status, not an id"}},
      {16, 16, 2, {"- only 12% distinct values — looks like a status, not an id"}},
      // 3 / 20 is 0.15 in 32-bit, which is not below the 32-bit 0.15: no warning
      // (in 64-bit the ratio would fall just under the constant).
      {20, 20, 3, {}},
  };
  for (const auto& c : kCases) {
    auto f = field("Status", guids(0, c.distinct), c.seen);
    const std::vector<schema::TableSchema> schemas = {table("T", {f}, c.sampled)};
    auto cs = candidates(schemas);
    ASSERT_EQ(cs.size(), 1u);
    auto got = texts(cs[0]);
    // Each case has a single table, so the first reason is always the one-table warning.
    got.erase(got.begin());  // "only in one table"
    // Whether these values look like identifiers is not under test here.
    std::erase(got, "+ values look like identifiers");
    EXPECT_EQ(got, c.expected) << c.seen << "/" << c.sampled << ", " << c.distinct;
  }
}

TEST(BuildCandidate, StatusLikeKeyLosesFivePoints) {
  const std::vector<schema::TableSchema> schemas = {
      table("A", {field("ResultCode", {"200", "404"}, 20)}),
      table("B", {field("ResultCode", {"200", "500"}, 20)}),
  };
  auto cs = candidates(schemas);
  ASSERT_EQ(cs.size(), 1u);
  // Two distinct values in 20 rows seen give 0.1.
  EXPECT_EQ(cs[0].distinctness, 0.1f);
  EXPECT_THAT(texts(cs[0]),
              ElementsAre("+ present in 2 tables",
                          "- no shared values in the sample — the link is unproven",
                          "- only 10% distinct values — looks like a status, not an id"));
  // 3 for two tables, 5 off for the status warning, and 2 × fill with every sampled row set.
  EXPECT_EQ(cs[0].score, 3.0f - 5.0f + 2.0f);
}

TEST(KeyCandidates, SortsByScoreThenLabelStably) {
  const std::vector<schema::TableSchema> schemas = {
      table("A", {field("zeta", {"v"}), field("beta", {"v"}), field("TraceKey", {"v"})}),
      table("B", {field("alpha", {"v"})}),
  };
  auto cs = candidates(schemas);
  std::vector<std::string> labels;
  for (const auto& c : cs) labels.push_back(c.label);
  // TraceKey has the name hint (+1); the rest tie at 2 × fill and go by label.
  EXPECT_THAT(labels, ElementsAre("TraceKey", "alpha", "beta", "zeta"));
}

TEST(KeyCandidates, EmptyInputGivesNoCandidates) {
  // No nodes give no candidates whether or not table names are given; names alone make no
  // candidate.
  EXPECT_THAT(key_candidates({}, {}), IsEmpty());
  EXPECT_THAT(key_candidates({}, {"A", "B"}), IsEmpty());
}

TEST(MissingTables, ActsAsTheListOfNamesLeftOut) {
  auto all = std::make_shared<const std::vector<std::string>>(
      std::vector<std::string>{"A", "B", "C", "D", "E"});
  // Skipping positions 0, 2 and 3 of five names leaves 1 and 4, that is B and E.
  MissingTables m(all, {0, 2, 3});
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.to_vector(), (std::vector<std::string>{"B", "E"}));
  EXPECT_EQ(m[0], "B");
  EXPECT_EQ(m[1], "E");
  // Equality compares names one by one, so a list built from names equals a skipped one with the
  // same names, and order counts.
  EXPECT_EQ(m, (MissingTables{"B", "E"}));
  EXPECT_NE(m, (MissingTables{"B"}));
  EXPECT_NE(m, (MissingTables{"E", "B"}));
  // Skipping every position gives an empty list equal to a default-made one.
  EXPECT_TRUE(MissingTables(all, {0, 1, 2, 3, 4}).empty());
  EXPECT_EQ(MissingTables(all, {0, 1, 2, 3, 4}), MissingTables{});
  EXPECT_EQ(MissingTables(all, {}).to_vector(), *all);
}

TEST(SharedList, AGrownCopyLeavesTheListItCameFromAlone) {
  using List = SharedList<Binding>;
  auto b = [](std::string table) { return Binding{.table = std::move(table)}; };
  List a{b("A"), b("B")};
  List copy = a;
  // The copy shares a's vector (use_count 2), so push_back copies A and B into a new vector first.
  copy.push_back(b("C"));
  EXPECT_EQ(a, (List{b("A"), b("B")}));
  EXPECT_EQ(copy, (List{b("A"), b("B"), b("C")}));
  a.push_back(b("D"));  // its own again, grown in place
  EXPECT_EQ(a, (List{b("A"), b("B"), b("D")}));
  EXPECT_EQ(copy.back().table, "C");

  // A slice of a shared block keeps the block alive, and is copied before it grows.
  auto block = std::make_shared<std::vector<Binding>>(std::vector<Binding>{b("X"), b("Y"), b("Z")});
  // Both slices hold the block; after block.reset() they alone keep it alive.
  List slice(block, block->data() + 1, 2);
  List other(block, block->data(), 1);
  block.reset();
  // A slice did not make its vector, so push_back copies Y and Z before adding W; other still
  // reads X from the block.
  slice.push_back(b("W"));
  EXPECT_EQ(slice, (List{b("Y"), b("Z"), b("W")}));
  EXPECT_EQ(other, (List{b("X")}));
  EXPECT_NE(other, (List{b("X"), b("Y")}));
  // adopt turns an empty vector into a default list, and the pointer constructor drops owner and
  // data when count is 0.
  EXPECT_EQ(List(std::vector<Binding>{}), List{});
  EXPECT_TRUE(List(nullptr, nullptr, 0).empty());
}

// KeyCandidate's defaulted moves are noexcept only if every member's are; std::vector moves
// elements on growth rather than copying them only when the move cannot throw.
static_assert(std::is_nothrow_move_constructible_v<KeyCandidate>);
static_assert(std::is_nothrow_move_assignable_v<KeyCandidate>);

// A moved-from list is empty, whatever kind of list it was, and is read as an empty one once
// the list it moved into (with its records) is gone. Moving onto a list, and onto itself,
// keeps the records; copies share them as before.
TEST(SharedList, AMovedFromListIsEmpty) {
  using List = SharedList<Binding>;
  auto b = [](std::string table) { return Binding{.table = std::move(table)}; };
  const List want{b("X"), b("Y")};
  // Each list made afresh, the only holder of its records but for the shared copy's `kept`.
  List kept;
  const std::vector<std::pair<std::string, std::function<List()>>> kKinds = {
      {"own", [&] { return List{b("X"), b("Y")}; }},
      {"slice",
       [&] {
         auto block = std::make_shared<std::vector<Binding>>(std::vector<Binding>{b("W"), b("X"), b("Y")});
         return List(block, block->data() + 1, 2);
       }},
      {"shared copy",
       [&] {
         kept = List{b("X"), b("Y")};
         return kept;
       }},
  };
  for (const auto& [kind, make] : kKinds) {
    SCOPED_TRACE(kind);
    List from = make();
    {
      // `to` ends with the inner scope, taking the records with it; from must then read as empty
      // without touching them.
      const List to = std::move(from);
      EXPECT_EQ(to, want);
    }
    EXPECT_TRUE(from.empty());
    EXPECT_EQ(from.data(), nullptr);
    EXPECT_EQ(from.begin(), from.end());
    EXPECT_EQ(from, List{});
    // After the move from has no owner, so push_back builds a fresh vector of one.
    from.push_back(b("Z"));  // usable again, as a list of its own
    EXPECT_EQ(from, (List{b("Z")}));

    List assigned{b("old")};
    List source = make();
    assigned = std::move(source);
    EXPECT_EQ(assigned, want);
    EXPECT_TRUE(source.empty());
    List& same = assigned;
    // The this != &other check leaves the records in place on self-move.
    assigned = std::move(same);
    EXPECT_EQ(assigned, want);
  }
  // kept still reads X and Y after every list that shared its records was moved from or destroyed.
  EXPECT_EQ(kept, want);
}

TEST(MissingTables, AMovedFromListIsEmpty) {
  const std::vector<std::string> want = {"B", "E"};
  auto all = [] {
    return std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"A", "B", "C", "D", "E"});
  };
  MissingTables kept;
  const std::vector<std::pair<std::string, std::function<MissingTables()>>> kKinds = {
      {"names", [] { return MissingTables{"B", "E"}; }},
      {"skipped", [&] { return MissingTables(all(), {0, 2, 3}); }},
      {"shared",
       [&] {
         struct Held {
           std::shared_ptr<const std::vector<std::string>> all;
           std::vector<std::uint32_t> skip;
         };
         // Held keeps the names and the positions alive together; the list gets raw pointers into
         // it and Held as its owner.
         auto held = std::make_shared<const Held>(Held{all(), {0, 2, 3}});
         return MissingTables(held, held->all.get(), held->skip.data(), held->skip.size());
       }},
      {"copy",
       [&] {
         kept = MissingTables(all(), {0, 2, 3});
         return kept;
       }},
  };
  for (const auto& [kind, make] : kKinds) {
    SCOPED_TRACE(kind);
    MissingTables from = make();
    {
      const MissingTables to = std::move(from);
      EXPECT_EQ(to.to_vector(), want);
    }
    EXPECT_TRUE(from.empty());
    // Both ends are position 0 once the names are gone, so iteration stops at once.
    EXPECT_EQ(from.begin(), from.end());
    EXPECT_THAT(from.to_vector(), IsEmpty());
    EXPECT_EQ(from, MissingTables{});

    MissingTables assigned{"old"};
    MissingTables source = make();
    assigned = std::move(source);
    EXPECT_EQ(assigned.to_vector(), want);
    EXPECT_TRUE(source.empty());
    MissingTables& same = assigned;
    assigned = std::move(same);
    EXPECT_EQ(assigned.to_vector(), want);
  }
  EXPECT_EQ(kept.to_vector(), want);
}

TEST(KeyCandidates, ACandidateOutlivesTheListItCameFrom) {
  const std::vector<schema::TableSchema> schemas = {
      table("A", {field("OrderId", {"o-1", "o-2"})}),
      table("B", {field("OrderId", {"o-2", "o-3"}), field("Note", {"n"})}),
      table("C", {field("Other", {"x"})}),
  };
  KeyCandidate kept;
  {
    auto cs = candidates(schemas);
    ASSERT_FALSE(cs.empty());
    // cs is destroyed before kept is read; the copy shares bindings, evidence and missing names
    // through their owners.
    kept = cs.front();
  }
  EXPECT_EQ(kept.label, "OrderId");
  ASSERT_EQ(kept.bindings.size(), 2u);
  EXPECT_EQ(kept.bindings[1].table, "B");
  // C has no OrderId field, so it is the one table missing.
  EXPECT_EQ(kept.missing.to_vector(), (std::vector<std::string>{"C"}));
  EXPECT_FALSE(texts(kept).empty());
}

}  // namespace
}  // namespace qor::discover

namespace qor::discover {
namespace {

using testing::field;
using testing::guids;
using testing::table;

bool warns_timestamps(const KeyCandidate& c) {
  return std::any_of(c.evidence.begin(), c.evidence.end(), [](const Evidence& e) {
    // Matches by sign and text; EvidenceText compares views, so a fixed view and an owned string
    // with the same text are equal.
    return !e.positive && e.text == std::string_view(kTimestampsEvidence);
  });
}

// Where the candidates of timestamps stand: each after every other candidate.
void expect_timestamps_last(const std::vector<KeyCandidate>& cs) {
  bool seen = false;
  for (const KeyCandidate& c : cs) {
    SCOPED_TRACE(c.label);
    // The flag and the warning must agree on every candidate.
    EXPECT_EQ(warns_timestamps(c), c.timestamps);
    // Once a timestamp candidate is seen, every later one must be one too.
    if (seen) {
      EXPECT_TRUE(c.timestamps) << "a candidate ranked after a timestamp candidate";
    }
    seen = seen || c.timestamps;
  }
}

TEST(KeyCandidates, TimestampsOfTheSampleWorkspaceRankLast) {
  // TimeGenerated binds in all 29 tables of the sample workspace.
  const auto schemas = testing::sample_workspace(29);
  const auto cs = key_candidates(build_nodes(schemas), names_of(schemas));
  expect_timestamps_last(cs);
  const auto time = std::find_if(cs.begin(), cs.end(),
                                 [](const KeyCandidate& c) { return c.label == "TimeGenerated"; });
  ASSERT_NE(time, cs.end());
  EXPECT_TRUE(time->timestamps);
  EXPECT_EQ(time->bindings.size(), 29u);
  // The array goes through the const char* constructor as an owned string, which still equals the
  // stored reason by its text.
  EXPECT_EQ(time->evidence.back(), (Evidence{kTimestampsEvidence, false}));
  // It scores as high as before; only its place changed.
  const auto better = std::count_if(cs.begin(), cs.end(), [&](const KeyCandidate& c) {
    return !c.timestamps && c.score < time->score;
  });
  // Some non-timestamp candidate with a lower score ranks above it, so its place comes from the
  // timestamp rule and not from the score.
  EXPECT_GT(better, 0);
  EXPECT_FALSE(cs.front().timestamps);
}

TEST(KeyCandidates, TimestampsOfALogisticsWorkspaceRankLast) {
  // Shipments and their events: the shipment id links the tables; the ingestion time, an
  // undeclared event time (every value a timestamp, some as Unix seconds) and a declared
  // pick-up time share values too, but a shared moment is no link. A field that mixes times
  // with other values is not demoted.
  auto times = [](int hour) {
    // Four times at minutes 0 to 3 of the given hour; each table gets the same four, so each time
    // field shares all its values across the tables.
    std::vector<std::string> out;
    for (int m = 0; m < 4; ++m)
      out.push_back("2026-12-17T" + std::to_string(hour) + ":0" + std::to_string(m) + ":00Z");
    return out;
  };
  std::vector<schema::TableSchema> tables;
  for (const char* name : {"Shipments_CL", "ScanEvents_CL", "Deliveries_CL", "Invoices_CL"}) {
    // All four tables get the same five fields with the same values, so each field links across
    // all four by name and by values.
    tables.push_back(table(
        name, {field("TimeGenerated", times(10), 20, {"string"}, "datetime"),
               field("ShipmentId_s", guids(0, 8)),
               field("EventTime_s", {"1797494400", "1797494700", "2026-12-17T11:00:00Z",
                                     "2026-12-17T11:05:00Z"}),
               field("PickupTime", times(12), 20, {"string"}, "datetime"),
               field("Reference_s", {"2026-12-17T13:00:00Z", "2026-12-17T13:05:00Z", "REF-000001",
                                     "REF-000002"})}));
  }
  const auto cs = candidates(tables);
  expect_timestamps_last(cs);
  std::vector<std::string> demoted, kept;
  for (const KeyCandidate& c : cs) (c.timestamps ? demoted : kept).push_back(c.label);
  // The shipment id leads the candidates that are not demoted.
  EXPECT_EQ(kept.front(), "ShipmentId_s");
  // Reference_s mixes two timestamps with two other values, so it is not demoted.
  EXPECT_TRUE(std::find(kept.begin(), kept.end(), "Reference_s") != kept.end());
  EXPECT_THAT(demoted,
              ::testing::UnorderedElementsAre("EventTime_s", "PickupTime", "TimeGenerated"));
}

}  // namespace
}  // namespace qor::discover
