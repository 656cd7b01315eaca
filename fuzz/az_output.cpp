// What the az command prints: its JSON read strictly and taken apart as an account, a
// subscription list or a workspace list; its error text summarised.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "services/az/cli.hpp"
#include "services/az/discovery.hpp"
#include "services/az/workspace.hpp"
#include "support/json.hpp"

namespace {

void read_one(const qor::support::Json& j) {
  if (auto a = qor::az::account_from_json(j); !a) FUZZ_CHECK(!a.error().empty());
  if (auto s = qor::az::subscription_from_json(j); !s) FUZZ_CHECK(!s.error().empty());
  if (auto w = qor::az::workspace_from_json(j); w) {
    // A workspace that reads writes back to the same record.
    auto written = qor::support::parse_strict(qor::az::workspace_to_json(*w).dump());
    FUZZ_CHECK(written);
    auto again = qor::az::workspace_from_json(*written);
    FUZZ_CHECK(again && *again == *w);
  } else {
    FUZZ_CHECK(!w.error().empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)qor::az::azure_error_summary(text);
  auto parsed = qor::support::parse_strict(text);
  if (!parsed) return 0;
  try {
    if (parsed->is_array()) {
      for (const auto& element : *parsed) read_one(element);
    } else {
      read_one(*parsed);
    }
  } catch (const qor::support::Json::exception&) {
    // The readers report misfits as messages; a JSON type error escaping them is a fault.
    FUZZ_CHECK(false);
  }
  return 0;
}
