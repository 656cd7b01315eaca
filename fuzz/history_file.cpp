// The history file reader: any text reads or fails with a message; what reads writes back
// to a text that reads as the same store.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "services/history/history.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto store = qor::history::store_from_text(text);
  if (!store) {
    FUZZ_CHECK(!store.error().empty());
    return 0;
  }
  auto again = qor::history::store_from_text(qor::history::store_to_text(*store));
  FUZZ_CHECK(again && *again == *store);
  return 0;
}
