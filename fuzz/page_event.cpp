// The page's event messages: any text decodes to an event or to none, without a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/detail/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)qor::ui::protocol::decode_event(text);
  return 0;
}
