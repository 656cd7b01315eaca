// The builder's numbering of long values against a plain count of the same texts: a value is
// numbered exactly when two or more nodes hold it, and two values share a number exactly when
// their texts are equal, whatever the hash makes of them.
#include "services/discover/node_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "services/discover/sample_workspace.hpp"
#include "services/discover/schema_builders.hpp"

namespace qor::discover::detail {
namespace {

using schema::TableSchema;

// Each eligible field's long values held by two or more fields, in the field's own order.
std::vector<std::vector<std::string>> plain_shared(const std::vector<TableSchema>& schemas) {
  std::map<std::string, int> holders;
  for (const auto& t : schemas) {
    for (const auto& f : t.fields) {
      if (!eligible(f)) continue;
      for (auto v : f.values) {
        if (v.size() >= kMinLinkBytes) ++holders[std::string(v)];
      }
    }
  }
  std::vector<std::vector<std::string>> out;
  for (const auto& t : schemas) {
    for (const auto& f : t.fields) {
      if (!eligible(f)) continue;
      auto& kept = out.emplace_back();
      for (auto v : f.values) {
        if (v.size() >= kMinLinkBytes && holders[std::string(v)] >= 2) kept.emplace_back(v);
      }
    }
  }
  return out;
}

void expect_numbered_as_texts(const std::vector<TableSchema>& schemas, TextHash hash,
                              std::size_t part_size = NodeTableBuilder::kPartSize) {
  NodeTableBuilder builder(field_count(schemas), 4, hash, part_size);
  for (std::size_t t = 0; t < schemas.size(); ++t) {
    for (const auto& f : schemas[t].fields) builder.add(schemas[t], t, f);
  }
  const NodeTable table = builder.finish();
  const auto want = plain_shared(schemas);
  ASSERT_EQ(table.nodes.size(), want.size());
  std::map<std::string, std::uint32_t> id_of_text;
  std::map<std::uint32_t, std::string> text_of_id;
  for (std::size_t n = 0; n < want.size(); ++n) {
    const auto ids = table.values_of(n);
    ASSERT_EQ(ids.size(), want[n].size()) << "node " << n;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      ASSERT_LT(ids[i], table.value_count);
      const auto [t, new_text] = id_of_text.emplace(want[n][i], ids[i]);
      const auto [d, new_id] = text_of_id.emplace(ids[i], want[n][i]);
      EXPECT_EQ(t->second, ids[i]) << want[n][i] << " has two numbers";
      EXPECT_EQ(d->second, want[n][i]) << "number " << ids[i] << " has two texts";
    }
  }
  EXPECT_EQ(id_of_text.size(), table.value_count);
}

// Hashes that make different texts meet: 28 bits of the real one (a few dozen pairs of texts
// meet in a large workspace), or one for all.
std::uint64_t sparse_hash(std::string_view s) { return hash_text(s) & 0xff000000000fffffull; }
std::uint64_t one_hash(std::string_view) { return 0x8000000000000001ull; }

TEST(NodeTableBuilder, NumbersExactlyTheValuesTwoFieldsHold) {
  using testing::field;
  using testing::guids;
  using testing::table;
  // Values held by one field, by two fields of one table, by fields across tables, a value
  // held under another letter case, and fields that never become nodes.
  const std::vector<TableSchema> small = {
      table("A", {field("OperationId", guids(0, 6)), field("Copy", guids(4, 4)),
                  field("TenantId", guids(0, 6)), field("Flag", {"true", "false"}, 20, {"bool"})}),
      table("B", {field("operationid", guids(2, 6)), field("Other", {"3F2A9C1E-0000-4000-8000-000000000001"}),
                  field("Short", {"1234567", "12345678"})}),
      table("C", {field("Note", {"12345678", "only here, a long text"})}),
  };
  // 93,000 long values: 16 parts, 32 parts of at most 4,096, or 256 parts (the most there
  // are) each over its size of 64.
  const auto large = qor::discover::testing::sample_workspace(160);
  for (const auto* schemas : {&small, &large}) {
    for (TextHash hash : {TextHash{hash_text}, TextHash{sparse_hash}}) {
      for (std::size_t part_size : {NodeTableBuilder::kPartSize, std::size_t{4096}, std::size_t{64}}) {
        expect_numbered_as_texts(*schemas, hash, part_size);
      }
    }
  }
  expect_numbered_as_texts(small, one_hash);
  expect_numbered_as_texts(qor::discover::testing::sample_workspace(3), one_hash);
}

}  // namespace
}  // namespace qor::discover::detail
