// The update feed: any body reads or fails with a message, and never throws.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "services/update/update.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto latest = qor::update::parse_latest(text);
  if (!latest) FUZZ_CHECK(!latest.error().empty());
  (void)qor::update::is_newer(text, "0.1.13");
  (void)qor::update::is_newer("0.1.13", text);
  return 0;
}
