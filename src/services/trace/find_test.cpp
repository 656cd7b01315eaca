/*
 * Tests for parsing find text and matching it against an index of a small trace. Each case builds
 * a Trace from lanes of blocks with `card`, indexes it with either error rules or a predicate,
 * runs `match`, and compares the matched block ids in time order through `ids`. Besides the card
 * list, the tests check that the `matched` flags agree with it, that field terms reach exactly
 * what `lookup_entry` reaches, and that unreadable text yields a hint with no terms and no marked
 * card.
 */
#include "services/trace/find.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor::trace {
namespace {

using support::Json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds one block whose row is parsed from JSON text; a null `time` makes an untimed card, and
// `facts` default to none.
Block card(std::string id, std::string table, std::optional<std::int64_t> time, std::string label,
           const char* row, std::vector<Fact> facts = {}) {
  Block b;
  b.id = std::move(id);
  b.table = std::move(table);
  b.time = time;
  b.label = std::move(label);
  b.facts = std::move(facts);
  b.row = SharedRow(Json::parse(row));
  return b;
}

// Four lanes, one of them without cards. In time order: r0, e0, d0, r1, then the untimed e1.
Trace fixture() {
  Trace t;
  Lane requests;
  requests.name = "AppRequests";
  requests.blocks.push_back(card("AppRequests#0", "AppRequests", 1000, "GET /orders",
                                 R"({"Name": "GET /orders", "ResultCode": 200,
                                     "Properties": {"Region": "West", "Client": "web"},
                                     "Tags": ["Blue", {"Shade": "green"}]})"));
  requests.blocks.push_back(card("AppRequests#1", "AppRequests", 3000, "POST /orders",
                                 R"({"Name": "POST /orders", "ResultCode": "500",
                                     "Properties": {"Region": "East"},
                                     "Msg": "Ölfeld Überlauf"})"));
  Lane exceptions;
  exceptions.name = "AppExceptions";
  // Two keys that lower-case alike: paths reach the first in byte order, "Level".
  exceptions.blocks.push_back(card("AppExceptions#0", "AppExceptions", 2000, "NullReference",
                                   R"({"Type": "System.NullReferenceException",
                                       "Message": "Order 42 failed",
                                       "level": "Error", "Level": "Warning"})"));
  // A key with a dot is never reached by a path; the nested one is.
  exceptions.blocks.push_back(card("AppExceptions#1", "AppExceptions", std::nullopt, "Timeout",
                                   R"({"a.b": "dotted", "a": {"b": "nested"}, "Count": 3,
                                       "Ok": true, "Gone": null})"));
  Lane traces;
  traces.name = "AppTraces";
  Lane dependencies;
  dependencies.name = "AppDependencies";
  dependencies.blocks.push_back(card("AppDependencies#0", "AppDependencies", 2500, "SQL orders",
                                     R"({"Target": "sqlhost", "Success": false})",
                                     {{"Shown", "fact-only text"}}));
  t.lanes = {requests, exceptions, traces, dependencies};
  return t;
}

// Under these rules AppRequests#1 (ResultCode "500") and AppDependencies#0 (Success false) are
// red, while AppRequests#0 with ResultCode 200 is not, as the `is:error` cases expect.
const std::vector<ErrorRule> kRules = {{"resultcode", "", "500"}, {"success", "", "false"}};

// Maps each matched position back to its block id with `card_at`, keeping time order, so cases
// compare readable lists rather than positions.
std::vector<std::string> ids(const Trace& trace, const FindResult& result) {
  std::vector<std::string> out;
  for (const CardPos& p : result.cards) out.push_back(card_at(trace, p)->id);
  return out;
}

TEST(Find, MatchesTheCardsEveryTermHolds) {
  const Trace trace = fixture();
  const FindIndex index(trace, kRules);
  // Every card, expected for any text that reads as no terms at all.
  const std::vector<std::string> all = {"AppRequests#0", "AppExceptions#0", "AppDependencies#0",
                                        "AppRequests#1", "AppExceptions#1"};
  struct Case {
    const char* text;
    std::vector<std::string> ids;  // in time order
  };
  const Case kCases[] = {
      {"", all},
      {"   ", all},
      {"\"\"", all},
      // Free text: label, facts, table and values, ignoring case, Unicode included.
      {"orders", {"AppRequests#0", "AppDependencies#0", "AppRequests#1"}},
      {"ORDERS", {"AppRequests#0", "AppDependencies#0", "AppRequests#1"}},
      {"fact-only", {"AppDependencies#0"}},
      {"appexceptions", {"AppExceptions#0", "AppExceptions#1"}},
      {"überlauf", {"AppRequests#1"}},
      {"ÖLFELD", {"AppRequests#1"}},
      {"blue", {"AppRequests#0"}},   // inside an array
      {"green", {"AppRequests#0"}},  // an object inside an array
      {"dotted", {"AppExceptions#1"}},
      {"error", {"AppExceptions#0"}},  // a hidden key's value is still text of the row
      {"region", {}},                  // keys are not text
      // A word never runs from one value into the next.
      {"\"web\nwest\"", {}},
      {"webwest", {}},
      // Terms combine with AND; quotes keep a text with spaces together.
      {"order 42", {"AppExceptions#0"}},
      {"orders 42", {}},
      {"\"order 42\"", {"AppExceptions#0"}},
      {"\"42 order\"", {}},
      {"\"is:error\"", {}},
      {"\"level=warning\"", {}},
      // Fields: dotted paths through objects, lower-cased, whole value ignoring case.
      {"resultcode=500", {"AppRequests#1"}},
      {"ResultCode=200", {"AppRequests#0"}},
      {"resultcode=50", {}},
      {"properties.region=WEST", {"AppRequests#0"}},
      {"properties.region=wes", {}},
      {"properties=west", {}},  // an object is not a scalar
      {"level=warning", {"AppExceptions#0"}},
      {"level=error", {}},
      {"a.b=nested", {"AppExceptions#1"}},
      {"a.b=dotted", {}},
      {"count=3", {"AppExceptions#1"}},
      {"ok=TRUE", {"AppExceptions#1"}},
      {"gone=null", {}},
      {"tags=blue", {}},  // paths do not go into arrays
      {"nosuchfield=x", {}},
      {"msg=\"ölfeld überlauf\"", {"AppRequests#1"}},
      {"\"properties.region\"=west", {"AppRequests#0"}},
      // Not equal: a card without the field is not equal either.
      {"resultcode!=500", {"AppRequests#0", "AppExceptions#0", "AppDependencies#0", "AppExceptions#1"}},
      {"properties.region!=west orders", {"AppDependencies#0", "AppRequests#1"}},
      {"nosuchfield!=x", all},
      // Tables, whole name ignoring case.
      {"table:AppExceptions", {"AppExceptions#0", "AppExceptions#1"}},
      {"TABLE:appexceptions", {"AppExceptions#0", "AppExceptions#1"}},
      {"table:App", {}},
      {"table:AppRequests 500", {"AppRequests#1"}},
      {"table:AppRequests table:AppExceptions", {}},
      // Red cards by the rules.
      {"is:error", {"AppDependencies#0", "AppRequests#1"}},
      {"IS:Error orders", {"AppDependencies#0", "AppRequests#1"}},
      {"is:error table:AppExceptions", {}},
      // A colon elsewhere is text: times and addresses hold them.
      {"order:", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const FindResult result = index.match(c.text);
    EXPECT_EQ(result.hint, "");
    EXPECT_EQ(ids(trace, result), c.ids);
    // Counts the true flags so the flat `matched` vector and the `cards` list must agree; a card
    // marked but not listed, or the reverse, fails here.
    std::size_t marked = 0;
    for (bool m : result.matched) marked += m;
    EXPECT_EQ(marked, c.ids.size());
  }
}

// Table names here carry a workspace prefix. For "table:\"/ Events\"" the value is "/ events",
// which equals no name and is not preceded by " / " in any name, so nothing matches.
TEST(Find, ATableOfSeveralWorkspacesIsFoundByItsNameInAnyOrByItsShownNameInOne) {
  Trace t;
  for (const char* table : {"shop / Events", "pay / Events", "pay / Ledger"}) {
    Lane lane;
    lane.name = table;
    lane.blocks.push_back(card(std::string(table) + "#0", table, 1000, "x", "{}"));
    t.lanes.push_back(lane);
  }
  // No rules, so no card is red; only table terms matter in these cases.
  const FindIndex index(t, std::vector<ErrorRule>{});
  struct Case {
    const char* text;
    std::vector<std::string> ids;
  };
  const Case kCases[] = {
      {"table:events", {"shop / Events#0", "pay / Events#0"}},
      {"table:\"pay / Events\"", {"pay / Events#0"}},
      {"table:\"PAY / ledger\"", {"pay / Ledger#0"}},
      {"table:pay", {}},  // a workspace is not a table
      {"table:\"/ Events\"", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ids(t, index.match(c.text)), c.ids);
  }
}

// A field term finds a field exactly where `lookup_entry` does, look-alike keys, nested
// objects behind them, dotted and non-ASCII keys included.
TEST(Find, FieldsResolveAsLookupEntryResolvesThem) {
  // Rows with look-alike keys, nested objects behind them, dotted and empty keys, arrays,
  // non-ASCII keys and non-string scalars, each a case where a path may or may not reach a field.
  const char* const kRows[] = {
      R"({"A": {"x": "1"}, "a": {"x": "2", "y": "3"}})",
      R"({"a": {"x": "4"}, "a.x": "5", "": "6"})",
      R"({"\u00c4rger": "7", "\u00e4rger": "8", "B": [{"c": "9"}]})",
      R"({"Deep": {"Er": {"Key": true}}, "deep": {"er": {"key": false}}})",
      R"({"N": 12.5, "M": null, "L": "", "K": {"J": 3}})",
  };
  // Includes paths that run through a scalar ("a.x.y") or into an array ("b.c"), so both sides
  // must agree that nothing is there.
  const char* const kPaths[] = {"a.x", "a.y", "a", "a.x.y", "\u00e4rger", "b.c", "b",
                                "deep.er.key", "n", "m", "l", "k", "k.j"};
  Trace trace;
  trace.lanes.emplace_back();
  for (std::size_t r = 0; r < std::size(kRows); ++r)
    trace.lanes[0].blocks.push_back(card("T#" + std::to_string(r), "T", std::int64_t(r), "", kRows[r]));
  const FindIndex index(trace, std::span<const ErrorRule>());
  for (const char* path : kPaths) {
    for (std::size_t r = 0; r < std::size(kRows); ++r) {
      SCOPED_TRACE(std::string(path) + " in " + kRows[r]);
      const Block& block = trace.lanes[0].blocks[r];
      // The reference answer: the value `lookup_entry` finds for the path, then its text if
      // `scalar_text` gives one; without a text only the "zz" checks run.
      const auto entry = lookup_entry(block.row.get(), path);
      const auto text = entry ? scalar_text(*entry->value) : std::nullopt;
      // `has` goes through the index's own order, so a result of another size would read as
      // unmatched rather than index past the flags.
      const auto in = [&](const FindResult& result) { return result.has(index.order(), {0, std::uint32_t(r)}); };
      if (text) {
        // The value is quoted so a text with spaces stays one term; `parse_find` lower-cases it,
        // so the row's case needs no handling here.
        const std::string term = std::string(path) + "=\"" + *text + "\"";
        EXPECT_TRUE(in(index.match(term))) << term;
        EXPECT_FALSE(in(index.match(std::string(path) + "!=\"" + *text + "\"")));
      }
      // A value no field holds: equal never, not equal always.
      EXPECT_FALSE(in(index.match(std::string(path) + "=zz")));
      EXPECT_TRUE(in(index.match(std::string(path) + "!=zz")));
    }
  }
}

// An unreadable text must clear its terms and mark nothing, even though a query with no terms
// would otherwise match every card.
TEST(Find, TextThatCannotBeReadMatchesNothingAndSaysWhy) {
  const Trace trace = fixture();
  const FindIndex index(trace, kRules);
  struct Case {
    const char* text;
    const char* hint;
  };
  const Case kCases[] = {
      {"=", "Put a field name before \u201c=\u201d"},
      {"=500", "Put a field name before \u201c=\u201d"},
      {"!=x", "Put a field name before \u201c!=\u201d"},
      {"level=", "Put a value after \u201clevel=\u201d"},
      {"Level!=", "Put a value after \u201clevel!=\u201d"},
      {"level=\"\"", "Put a value after \u201clevel=\u201d"},
      {"a..b=1", "\u201ca..b\u201d is not a field path"},
      {".a=1", "\u201c.a\u201d is not a field path"},
      {"a.=1", "\u201ca.\u201d is not a field path"},
      {"table:", "Put a table name after \u201ctable:\u201d"},
      {"is:", "Only \u201cis:error\u201d is known"},
      {"is:warning", "Only \u201cis:error\u201d is known"},
      {"\"orders", "Close the quote"},
      {"orders \"", "Close the quote"},
      {"level=\"a b", "Close the quote"},
      {"\"a\" \"b\" \"", "Close the quote"},
      // One bad term spoils the whole text, wherever it is.
      {"orders =", "Put a field name before \u201c=\u201d"},
      {"table: orders", "Put a table name after \u201ctable:\u201d"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // Parsed directly so the query's terms and `ok()` can be checked before `match` sees it.
    const FindQuery query = parse_find(c.text);
    EXPECT_FALSE(query.ok());
    EXPECT_THAT(query.terms, IsEmpty());
    const FindResult result = index.match(query);
    EXPECT_EQ(result.hint, c.hint);
    EXPECT_THAT(result.cards, IsEmpty());
    // `match` assigns the flags from `query.ok()`, so a hint leaves every flag false.
    EXPECT_EQ(std::count(result.matched.begin(), result.matched.end(), true), 0);
  }
}

// A tab splits terms like a space; a quote opened mid-word joins "Wor" and "ld Cup" into one text,
// and a quoted `=` is plain text because only an unquoted `=` marks a field term.
TEST(Find, ParsesTermsWithQuotesAnywhere) {
  const FindQuery query = parse_find(
      "  Properties.Region!=\"New York\"\ttable:\"App Requests\" is:error Wor\"ld Cup\" \"=\" ");
  ASSERT_TRUE(query.ok());
  EXPECT_THAT(query.terms,
              ElementsAre(FindTerm{FindKind::NotEquals, "properties.region", "new york"},
                          FindTerm{FindKind::Table, "", "app requests"},
                          FindTerm{FindKind::IsError, "", ""},
                          FindTerm{FindKind::Text, "", "world cup"},
                          FindTerm{FindKind::Text, "", "="}));
  // An `!` inside quotes is part of the field, and `table:` before `=` names a table.
  EXPECT_THAT(parse_find("\"a!\"=b table:x=y").terms,
              ElementsAre(FindTerm{FindKind::Equals, "a!", "b"},
                          FindTerm{FindKind::Table, "", "x=y"}));
}

// Odd bytes, an embedded NUL, long runs of quotes and equals signs and repeated prefixes must each
// give a result or a hint, never an exception.
TEST(Find, HostileTextNeverThrows) {
  const FindIndex index(fixture(), kRules);
  const std::string kTexts[] = {
      std::string("\xff\xfe\x80", 3), std::string("a\0b", 3), "\"\"\"\"", "!!==::", "=\"\"=",
      std::string(10000, '"'),        std::string(5000, '='), "table:table:table:", "is:error:x",
      "\xe2\x80\x9corders\xe2\x80\x9d"};
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text.substr(0, 20));
    EXPECT_NO_THROW(index.match(text));
  }
}

TEST(Find, RedCardsComeFromTheCallersPredicate) {
  const Trace trace = fixture();
  // The predicate alone decides red here: only the block labelled "Timeout" is red, whatever its
  // row holds.
  const FindIndex index(trace, [](const Block& b) { return b.label == "Timeout"; });
  EXPECT_THAT(ids(trace, index.match("is:error")), ElementsAre("AppExceptions#1"));
  ASSERT_EQ(index.red().size(), 1u);
  // Lane 1 is AppExceptions and block 1 in it is the untimed Timeout card.
  EXPECT_EQ(index.red()[0], (CardPos{1, 1}));
  // Without rules nothing is red.
  EXPECT_THAT(FindIndex(trace, std::span<const ErrorRule>()).match("is:error").cards, IsEmpty());
}

// The query is parsed before any index exists and holds no reference to a trace, so it can be
// matched against whatever index is built later.
TEST(Find, AQueryOutlivesItsTraceAndMatchesTheNextOne) {
  const FindQuery query = parse_find("table:AppRequests");
  Trace next = fixture();
  // With the requests lane removed, lane 0 is AppExceptions, so position {0, 0} is the
  // NullReference card, which is not in AppRequests.
  next.lanes.erase(next.lanes.begin());  // the requests are gone
  const FindIndex index(next, kRules);
  const FindResult result = index.match(query);
  EXPECT_THAT(result.cards, IsEmpty());
  EXPECT_EQ(result.hint, "");
  EXPECT_FALSE(result.has(index.order(), {0, 0}));
  // An empty text is readable and matches every card, so the same position now counts as matched.
  EXPECT_TRUE(index.match("").has(index.order(), {0, 0}));
  // A default result has no flags, so `has` fails its size check and reports no match.
  EXPECT_FALSE(FindResult{}.has(index.order(), {0, 0}));  // before any find
}

}  // namespace
}  // namespace qor::trace
