#pragma once
// The time and label roles, the scalar fields, and the whole result of key discovery.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/discover/keys.hpp"
#include "services/schema/schema.hpp"
#include "services/schema/value_shapes.hpp"

namespace qor::discover {

// A candidate field for a role. Fields of several tables with the same lower-cased path form
// one candidate.
struct RoleCandidate {
  std::string key{};                  // the lower-cased path: the candidate's identity
  std::string field{};                // the path as first met in the scan
  std::vector<std::string> tables{};  // scan order; once per qualifying field
  std::string reason{};
  float score = 0;
  bool operator==(const RoleCandidate&) const = default;
};

struct Insights {
  std::vector<std::string> tables{};  // every table name, scan order
  std::vector<KeyCandidate> keys{};   // best first
  std::vector<RoleCandidate> times{};
  std::vector<RoleCandidate> labels{};

  // The key candidate whose `id` is exactly `id`, or none (the choice went stale).
  const KeyCandidate* key(std::string_view id) const;
  bool operator==(const Insights&) const = default;
};

using schema::timestamp_shaped;

Insights analyze(const std::vector<schema::TableSchema>& schemas);
namespace detail {
// `analyze` with the value texts hashed by `hash` (tests give a weak one, so that texts of
// equal hash meet).
Insights analyze(const std::vector<schema::TableSchema>& schemas,
                 std::uint64_t (*hash)(std::string_view));
}  // namespace detail

std::vector<RoleCandidate> time_candidates(const std::vector<schema::TableSchema>& schemas);
std::vector<RoleCandidate> label_candidates(const std::vector<schema::TableSchema>& schemas);
// Every non-system string or number field, in ascending key order (the error-rules editor's list).
std::vector<RoleCandidate> scalar_fields(const std::vector<schema::TableSchema>& schemas);

}  // namespace qor::discover
