#include "services/discover/fields.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/discover/schema_builders.hpp"

namespace qor::discover {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::field;
using testing::table;

TEST(IsSystem, MatchesTheTwelveNamesIgnoringAsciiCaseOnly) {
  struct Case {
    const char* name;
    bool system;
  };
  static constexpr Case kCases[] = {
      {"TenantId", true},
      {"TENANTID", true},
      {"_itemid", true},
      {"_Internal_WorkspaceResourceId", true},
      {"mg", true},
      {"ItemId", false},               // no leading underscore
      {"Type_s", false},               // custom-log suffix is not stripped here
      {"Properties.TenantId", false},  // a nested path is not a system column
      {"TenantId ", false},
      {"", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(is_system(c.name), c.system) << c.name;
}

TEST(IdShaped, AcceptsGuidsAndLongTokensWithADigit) {
  struct Case {
    const char* text;
    bool shaped;
  };
  static constexpr Case kCases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},  // GUID
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
      {"0f8fad5bd9cb469fa16570867728950e", true},  // 32 hex digits
      {"12345678901234567890", true},              // 20-digit number
      {"abcdef012345", true},                      // 12 hex characters with a digit
      {"ORD2024X9", false},                        // alphanumeric but only 9 long
      {"ORD2024X9ABC", true},                      // alphanumeric, 12 long
      {"1234-5678-9abc-d", true},                  // hex and hyphens, 16 long
      {"1234-5678-9abc-", false},                  // hex and hyphens, 15 long
      {"2024-05-01", false},                       // a date: hyphenated and short
      {"abcdefghijkl", false},                     // no digit
      {"abcdef-abcdef-abcd", false},               // hex and hyphens without a digit
      {"1234567", false},                          // under 8 bytes
      {"order 1234567890", false},                 // space
      {"v1.2.3456789012", false},                  // dots
      {"12:34:56:78:90:12", false},                // colons
      {"äbcdef0123456789", false},                 // non-ASCII
  };
  for (const auto& c : kCases) EXPECT_EQ(id_shaped(c.text), c.shaped) << c.text;
}

TEST(IdShaped, OneStrayCharacterAnywhereSpoilsTheShape) {
  // The text is read in blocks; a spoiler in the first, a middle or the last partial block
  // must count the same.
  for (std::size_t size = 12; size <= 40; ++size) {
    std::string token;
    for (std::size_t i = 0; i < size; ++i) token += "0123456789abcdef"[i % 16];
    ASSERT_TRUE(id_shaped(token)) << token;
    for (std::size_t at = 0; at < size; ++at) {
      for (char spoiler : {'.', ' ', ':', '\x80', '\0', '/', '@', '[', '`', '{'}) {
        std::string spoiled = token;
        spoiled[at] = spoiler;
        EXPECT_FALSE(id_shaped(spoiled)) << size << " " << at << " " << int(spoiler);
      }
      // A letter past f keeps it alphanumeric but not hexadecimal; a hyphen the reverse.
      std::string letter = token;
      letter[at] = 'G';
      EXPECT_TRUE(id_shaped(letter)) << letter;
      std::string hyphen = token;
      hyphen[at] = '-';
      const bool has_digit = hyphen.find_first_of("0123456789") != std::string::npos;
      EXPECT_EQ(id_shaped(hyphen), size >= 16 && has_digit) << hyphen;
    }
  }
}

TEST(StandardName, LooksAtTheLastSegmentLessACustomLogSuffix) {
  struct Case {
    const char* lower;
    bool standard;
  };
  static constexpr Case kCases[] = {
      {"operation_id", true},
      {"operationid", true},
      {"properties.traceid_s", true},
      {"customdimensions.correlationid_g", true},
      {"a.b.operation_parentid", true},
      {"parentid", true},
      {"operationidx", false},
      {"trace_id", false},
      {"traceid.extra", false},
      {"_s", false},
      {"", false},
      {"OperationId", false},  // callers pass the lower-cased path
  };
  for (const auto& c : kCases) EXPECT_EQ(standard_name(c.lower), c.standard) << c.lower;
}

TEST(BuildNodes, ProfilesEligibleFieldsInSchemaAndFieldOrder) {
  const std::vector<schema::TableSchema> schemas = {
      table("AppRequests",
            {
                field("OperationId", {"0f8fad5b-d9cb-469f-a165-70867728950e"}, 10),
                field("Success", {}, 20, {"bool"}),
                field("Properties", {}, 20, {"object"}),
                field("TenantId", {"0f8fad5b-d9cb-469f-a165-70867728950e"}, 20),
                field("DurationMs", {"12.5"}, 4, {"number"}),
                field("Mixed", {}, 0, {"null", "number"}),
            },
            /*sampled_rows=*/20),
      table("Empty", {field("Name", {}, 0)}, /*sampled_rows=*/0),
  };
  auto nodes = build_nodes(schemas);
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[0].field, "OperationId");
  EXPECT_EQ(nodes[1].field, "DurationMs");
  EXPECT_EQ(nodes[2].field, "Mixed");
  EXPECT_EQ(nodes[3].field, "Name");

  EXPECT_EQ(nodes[0].table, "AppRequests");
  EXPECT_EQ(nodes[0].lower, "operationid");
  EXPECT_EQ(nodes[0].table_index, 0u);
  EXPECT_EQ(nodes[0].fill, 0.5f);
  EXPECT_EQ(nodes[0].distinctness, 0.1f);  // 1 / 10 in 32-bit
  EXPECT_TRUE(nodes[0].id_like);
  EXPECT_TRUE(nodes[0].standard);

  EXPECT_EQ(nodes[1].fill, 0.2f);
  EXPECT_EQ(nodes[1].distinctness, 0.25f);
  EXPECT_THAT(nodes[1].values, IsEmpty());  // "12.5" is too short to link anything

  // Never sampled: both ratios are 0 rather than a division by zero.
  EXPECT_EQ(nodes[2].distinctness, 0.0f);
  EXPECT_EQ(nodes[3].table_index, 1u);
  EXPECT_EQ(nodes[3].fill, 0.0f);
  EXPECT_EQ(nodes[3].sampled_rows, 0u);
}

TEST(BuildNodes, KeepsLongValuesButCountsIdShapeOverAll) {
  const std::vector<schema::TableSchema> schemas = {table(
      "T", {field("Ref", {"abc", "12345678", "0123456789abcdef"}, 3)})};
  auto nodes = build_nodes(schemas);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_THAT(nodes[0].values, ElementsAre("0123456789abcdef", "12345678"));
  EXPECT_FALSE(nodes[0].id_like);  // one id-shaped text out of three

  const std::vector<schema::TableSchema> two_of_three = {table(
      "T", {field("Ref", {"abc", "0123456789abcdef", "0123456789abcdee"}, 3)})};
  EXPECT_TRUE(build_nodes(two_of_three)[0].id_like);
}

TEST(BuildNodes, LowerCasesPathsWithFullUnicodeRules) {
  const std::vector<schema::TableSchema> schemas = {
      table("T", {field("Properties.ΟΔΟΣ", {"x"}), field("Größe.ÄNDERUNG", {"y"})})};
  auto nodes = build_nodes(schemas);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].lower, "properties.οδος");  // final sigma
  EXPECT_EQ(nodes[1].lower, "größe.änderung");
}

TEST(FieldValues, UnitesTheFieldAcrossTablesIgnoringCase) {
  const std::vector<schema::TableSchema> schemas = {
      table("A", {field("OperationId", {"op-3", "op-1"}), field("Other", {"zzz"})}),
      table("B", {field("operationId", {"op-2", "op-1"})}),
      table("C", {field("Properties.OperationId", {"nested"})}),
  };
  EXPECT_THAT(field_values(schemas, "operationid"), ElementsAre("op-1", "op-2", "op-3"));
  EXPECT_THAT(field_values(schemas, "properties.operationid"), ElementsAre("nested"));
  EXPECT_THAT(field_values(schemas, "OperationId"), IsEmpty());  // callers pass lower case
  EXPECT_THAT(field_values(schemas, ""), IsEmpty());
}

}  // namespace
}  // namespace qor::discover
