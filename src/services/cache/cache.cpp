/*
 * Stores and reloads per-workspace scan results as compact JSON files named by a slug of the
 * workspace id. save stamps a CachedScan with the current time, serializes it with to_text and
 * writes it atomically. load reads the file, rejects invalid UTF-8, parses it strictly with
 * from_text and returns it only when its range matches the one asked for. Folder, write, read and
 * parse failures all end as "no cached scan".
 */
#include "services/cache/cache.hpp"

#include "services/schema/schema_json.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/time.hpp"
#include "support/utf8.hpp"

namespace qor::cache {

std::string slug(std::string_view workspace_id) {
  std::string out;
  out.reserve(workspace_id.size());
  std::size_t i = 0;
  // Walks by index because a non-ASCII character spans several bytes; decode moves i past the
  // whole character, so the two-byte "é" becomes one hyphen.
  while (i < workspace_id.size()) {
    const auto c = static_cast<unsigned char>(workspace_id[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
      ++i;
    } else {
      // one hyphen per character, not per byte
      support::utf8::decode(workspace_id, i);
      out += '-';
    }
  }
  // Trims hyphens at both ends: "../etc/passwd" becomes "---etc-passwd", then "etc-passwd", so a
  // slug holds no dot or slash. An id without letters or digits gives an empty slug.
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

std::filesystem::path path(const std::string& workspace_id) {
  return path(workspace_id, support::config_dir());
}

std::filesystem::path path(const std::string& workspace_id,
                           const std::filesystem::path& config_dir) {
  return config_dir / support::kAppFolder / "scans" / (slug(workspace_id) + ".json");
}

std::string to_text(const CachedScan& scan) {
  support::OrderedJson schemas = support::OrderedJson::array();
  for (const auto& t : scan.schemas) schemas.push_back(schema::table_schema_to_json(t));
  support::OrderedJson doc = support::OrderedJson::object();
  doc["scanned_at"] = scan.scanned_at;
  doc["range"] = std::string(loganalytics::stored_name(scan.range));
  doc["schemas"] = std::move(schemas);
  return support::dump_compact(doc);
}

std::expected<CachedScan, std::string> from_text(std::string_view text) {
  auto doc = support::parse_strict(text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected("a cached scan must be an object");
  CachedScan scan;
  auto at = doc->find("scanned_at");
  if (at == doc->end()) return std::unexpected("missing \"scanned_at\"");
  // A nonnegative integer may be stored as unsigned; one above INT64_MAX cannot fit scanned_at and
  // is refused, as are fractions like 5.5.
  if (!at->is_number_integer() ||
      (at->is_number_unsigned() && at->get<std::uint64_t>() > INT64_MAX)) {
    return std::unexpected("\"scanned_at\" must be an integer");
  }
  scan.scanned_at = at->get<std::int64_t>();
  // When "range" is absent, scan.range keeps CachedScan's default, kDefaultRange.
  if (auto range = doc->find("range"); range != doc->end()) {
    auto r = loganalytics::time_range_from_json(*range);
    if (!r) return std::unexpected(r.error());
    scan.range = *r;
  }
  auto schemas = doc->find("schemas");
  if (schemas == doc->end()) return std::unexpected("missing \"schemas\"");
  if (!schemas->is_array()) return std::unexpected("\"schemas\" must be an array");
  // One bad table fails the whole read, so a partly valid file is never used.
  for (const auto& s : *schemas) {
    auto table = schema::table_schema_from_json(s);
    if (!table) return std::unexpected(table.error());
    scan.schemas.push_back(std::move(*table));
  }
  return scan;
}

void save(const std::string& workspace_id, loganalytics::TimeRange range,
          const std::vector<schema::TableSchema>& schemas) {
  save(workspace_id, range, schemas, support::config_dir());
}

void save(const std::string& workspace_id, loganalytics::TimeRange range,
          const std::vector<schema::TableSchema>& schemas,
          const std::filesystem::path& config_dir) {
  if (schemas.empty()) return;  // an empty scan never replaces a cached one
  const auto file = path(workspace_id, config_dir);
  std::error_code ec;
  // Errors from creating the folder land in ec and are ignored, and write_atomic's result is
  // discarded too, so save reports nothing.
  std::filesystem::create_directories(file.parent_path(), ec);
  const CachedScan scan{.scanned_at = support::now_s(), .range = range, .schemas = schemas};
  (void)support::write_atomic(file, to_text(scan));
}

std::optional<CachedScan> load(const std::string& workspace_id, loganalytics::TimeRange range) {
  return load(workspace_id, range, support::config_dir());
}

std::optional<CachedScan> load(const std::string& workspace_id, loganalytics::TimeRange range,
                               const std::filesystem::path& config_dir) {
  auto text = support::read_file(path(workspace_id, config_dir));
  if (!text || !support::utf8::is_valid(*text)) return std::nullopt;
  auto scan = from_text(*text);
  // A file taken for another range is a miss but stays on disk until a non-empty save replaces it.
  if (!scan || scan->range != range) return std::nullopt;
  return std::move(*scan);
}

std::string age(std::int64_t scanned_at) { return age(scanned_at, support::now_s()); }

std::string age(std::int64_t scanned_at, std::int64_t now) {
  // A file may hold any 64-bit moment; the difference must not overflow.
  const __int128 d = static_cast<__int128>(now) - scanned_at;
  // A negative difference (a time in the future) also reads "just now". Each bucket truncates:
  // 3599 s gives "59m ago", 86399 s gives "23h ago".
  if (d < 60) return "just now";
  if (d < 3600) return std::to_string(static_cast<std::int64_t>(d / 60)) + "m ago";
  if (d < 86400) return std::to_string(static_cast<std::int64_t>(d / 3600)) + "h ago";
  return std::to_string(static_cast<std::int64_t>(d / 86400)) + "d ago";
}

}  // namespace qor::cache
