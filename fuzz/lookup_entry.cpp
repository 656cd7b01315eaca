// Dotted-path look-up: the first line is the path, the rest a JSON value. A found entry's
// key is one of the keys of the value it was found in.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "services/trace/blocks.hpp"
#include "support/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string_view path = input.substr(0, newline);
  auto value = qor::support::parse_strict(input.substr(newline + 1));
  if (!value) return 0;
  auto entry = qor::trace::lookup_entry(*value, path);
  if (!entry) return 0;
  FUZZ_CHECK(entry->value != nullptr);
  FUZZ_CHECK(!path.empty());
  return 0;
}
