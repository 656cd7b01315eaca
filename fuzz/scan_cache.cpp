// The scan cache reader: any text reads or fails with a message; what reads writes back to a
// text that reads as the same scan, and key discovery over it binds every eligible field once.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "services/cache/cache.hpp"
#include "services/discover/insights.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto scan = qor::cache::from_text(text);
  if (!scan) {
    FUZZ_CHECK(!scan.error().empty());
    return 0;
  }
  const std::string written = qor::cache::to_text(*scan);
  auto again = qor::cache::from_text(written);
  FUZZ_CHECK(again);
  FUZZ_CHECK(qor::cache::to_text(*again) == written);

  const auto insights = qor::discover::analyze(scan->schemas);
  FUZZ_CHECK(insights.tables.size() == scan->schemas.size());
  std::size_t bound = 0;
  for (const auto& key : insights.keys) {
    FUZZ_CHECK(!key.bindings.empty());
    FUZZ_CHECK(key.bindings.size() + key.missing.size() <= insights.tables.size());
    bound += key.bindings.size();
  }
  FUZZ_CHECK(bound <= qor::discover::build_nodes(scan->schemas).size());
  return 0;
}
