// The link reader: any text opens or is refused with a reason; what opens builds back to a
// link that opens as the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "services/link/link.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto link = qor::link::parse(text);
  if (!link) {
    FUZZ_CHECK(!link.error().empty());
    return 0;
  }
  auto again = qor::link::parse(qor::link::build(*link));
  FUZZ_CHECK(again && *again == *link);
  return 0;
}
