#include "services/discover/insights.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_map>

#include "services/discover/node_table.hpp"
#include "support/utf8.hpp"

namespace qor::discover {
namespace {

bool has_type(const schema::FieldInfo& f, std::string_view type) {
  return std::ranges::find(f.types, type) != f.types.end();
}

// Fields gathered by lower-cased path, in the order their paths were first met.
struct Gathered {
  std::string key;
  std::string field;
  std::vector<std::string> tables;
  bool declared = false;
  std::uint32_t max_distinct = 0;
};

class Gatherer {
 public:
  Gathered& add(const schema::TableSchema& table, const schema::FieldInfo& f) {
    auto [it, inserted] = index_.try_emplace(f.name, 0);
    if (inserted) {
      std::string key = support::utf8::lower(f.name);
      auto [kit, fresh] = by_key_.try_emplace(key, entries_.size());
      if (fresh) {
        Gathered g;
        g.key = std::move(key);
        g.field = f.name;
        entries_.push_back(std::move(g));
      }
      it->second = kit->second;
    }
    Gathered& g = entries_[it->second];
    g.tables.push_back(table.table);
    return g;
  }
  std::vector<Gathered>& entries() { return entries_; }

 private:
  std::unordered_map<std::string_view, std::size_t> index_;  // path as written -> entry
  std::unordered_map<std::string, std::size_t> by_key_;  // lower-cased path -> entry
  std::vector<Gathered> entries_;
};

std::string in_tables(std::size_t n) { return "in " + std::to_string(n) + " table(s)"; }

// Highest score first (scores that don't compare count as equal), then by field; stable.
void sort_roles(std::vector<RoleCandidate>& roles) {
  std::ranges::stable_sort(roles, [](const RoleCandidate& a, const RoleCandidate& b) {
    if (a.score > b.score) return true;
    if (b.score > a.score) return false;
    return a.field < b.field;
  });
}

bool label_like(const schema::TableSchema& table, const schema::FieldInfo& f) {
  // The counts first: they turn away most fields for the least work.
  if (table.sampled_rows == 0) return false;
  const float present =
      static_cast<float>(f.seen_in) / static_cast<float>(table.sampled_rows);
  if (!(present >= 0.5f)) return false;
  if (f.distinct < 2 || f.distinct > 25) return false;
  if (f.seen_in >= 8 &&
      !(static_cast<float>(f.distinct) / static_cast<float>(f.seen_in) <= 0.8f)) {
    return false;
  }
  if (is_system(f.name) || f.kind == "datetime" || !has_type(f, "string")) return false;
  return f.values.longest() < 61 && 2 * f.values.id_shaped_count() <= f.values.size();
}

}  // namespace

namespace {

// Time candidates, gathered one field at a time in scan order.
class TimeRoles {
 public:
  void add(const schema::TableSchema& table, const schema::FieldInfo& f) {
    const bool declared = f.kind == "datetime";
    // At least 60 % timestamp-shaped (5 × shaped ≥ 3 × all).
    if (!declared && (f.values.empty() ||
                      5 * f.values.timestamp_shaped_count() < 3 * f.values.size())) {
      return;
    }
    Gathered& g = gather_.add(table, f);
    if (declared) g.declared = true;
  }

  std::vector<RoleCandidate> finish() {
    static const std::string kIngestion = support::utf8::lower("TimeGenerated");
    std::vector<RoleCandidate> out;
    for (auto& g : gather_.entries()) {
      RoleCandidate r;
      r.key = std::move(g.key);
      r.field = std::move(g.field);
      r.tables = std::move(g.tables);
      const std::size_t n = r.tables.size();
      if (r.key == kIngestion) {
        r.reason = "ingestion time — always present, but not your domain timestamp";
        r.score = 0.5f;
      } else {
        r.reason = (g.declared ? "declared datetime, " : "timestamp-shaped, ") + in_tables(n);
        r.score = static_cast<float>(n);
      }
      out.push_back(std::move(r));
    }
    sort_roles(out);
    return out;
  }

 private:
  Gatherer gather_;
};

// Label candidates, gathered one field at a time in scan order.
class LabelRoles {
 public:
  void add(const schema::TableSchema& table, const schema::FieldInfo& f) {
    if (!label_like(table, f)) return;
    Gathered& g = gather_.add(table, f);
    g.max_distinct = std::max(g.max_distinct, f.distinct);
  }

  std::vector<RoleCandidate> finish() {
    std::vector<RoleCandidate> out;
    for (auto& g : gather_.entries()) {
      const std::size_t n = g.tables.size();
      out.push_back(RoleCandidate{
          .key = std::move(g.key),
          .field = std::move(g.field),
          .tables = std::move(g.tables),
          .reason = std::to_string(g.max_distinct) + " distinct values, " + in_tables(n),
          .score = static_cast<float>(n),
      });
    }
    sort_roles(out);
    return out;
  }

 private:
  Gatherer gather_;
};

}  // namespace

std::vector<RoleCandidate> time_candidates(const std::vector<schema::TableSchema>& schemas) {
  TimeRoles roles;
  for (const auto& table : schemas) {
    for (const auto& f : table.fields) roles.add(table, f);
  }
  return roles.finish();
}

std::vector<RoleCandidate> label_candidates(const std::vector<schema::TableSchema>& schemas) {
  LabelRoles roles;
  for (const auto& table : schemas) {
    for (const auto& f : table.fields) roles.add(table, f);
  }
  return roles.finish();
}

std::vector<RoleCandidate> scalar_fields(const std::vector<schema::TableSchema>& schemas) {
  Gatherer gather;
  for (const auto& table : schemas) {
    for (const auto& f : table.fields) {
      if (is_system(f.name) || (!has_type(f, "string") && !has_type(f, "number"))) continue;
      gather.add(table, f);
    }
  }
  std::vector<RoleCandidate> out;
  for (auto& g : gather.entries()) {
    const std::size_t n = g.tables.size();
    out.push_back(RoleCandidate{
        .key = std::move(g.key),
        .field = std::move(g.field),
        .tables = std::move(g.tables),
        .reason = in_tables(n),
        .score = static_cast<float>(n),
    });
  }
  std::ranges::sort(out, {}, &RoleCandidate::key);  // keys are unique
  return out;
}

const KeyCandidate* Insights::key(std::string_view id) const {
  for (const KeyCandidate& k : keys)
    if (k.id == id) return &k;
  return nullptr;
}

Insights analyze(const std::vector<schema::TableSchema>& schemas) {
  return detail::analyze(schemas, detail::hash_text);
}

namespace detail {

Insights analyze(const std::vector<schema::TableSchema>& schemas,
                 std::uint64_t (*hash)(std::string_view)) {
  Insights in;
  in.tables.reserve(schemas.size());
  for (const auto& t : schemas) in.tables.push_back(t.table);
  // One walk over the fields for the nodes and both roles: each field's value set is read once,
  // its counts and the hashes of its long values, while it is in cache.
  const std::size_t fields = field_count(schemas);
  NodeTableBuilder builder(fields, 10 * fields, hash);  // about ten long values a field
  TimeRoles times;
  LabelRoles labels;
  for (std::size_t t = 0; t < schemas.size(); ++t) {
    const auto& table = schemas[t];
    const auto* f = table.fields.data();
    const auto* const end = f + table.fields.size();
    for (; f != end; ++f) {
      // A field's types and values lie elsewhere on the heap: ask for the types and the first
      // line of the set (its counts) four fields ahead; two fields ahead, those counts tell
      // whether the set holds a long value, and only then are its ends and hashes (the next
      // lines) asked for. About half the fields hold short values alone.
      constexpr long kFar = 4;
      constexpr long kNear = 2;
      if (end - f > kFar) {
        const auto& far = f[kFar];
        __builtin_prefetch(far.types.data());
        __builtin_prefetch(far.values.block_data());
      }
      if (end - f > kNear) {
        const auto& near = f[kNear];
        if (near.values.longest() >= kMinLinkBytes) {
          const char* block = near.values.block_data();
          const std::size_t bytes = std::min<std::size_t>(near.values.block_bytes(), 256);
          for (std::size_t at = 64; at < bytes; at += 64) __builtin_prefetch(block + at);
        }
      }
      builder.add(table, t, *f);
      times.add(table, *f);
      labels.add(table, *f);
    }
  }
  in.keys = key_candidates(builder.finish(), in.tables);
  in.times = times.finish();
  in.labels = labels.finish();
  return in;
}

}  // namespace detail

}  // namespace qor::discover
