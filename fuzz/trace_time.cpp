// Time parsing: a timestamp text, an integer text or any JSON value gives a time or none.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "services/trace/blocks.hpp"
#include "support/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // As a string value: the same answer as the text entry point.
  const auto as_string = qor::trace::parse_time(qor::support::Json(std::string(text)));
  FUZZ_CHECK(as_string == qor::trace::parse_time_text(text));
  // As a JSON document: numbers, strings and everything else.
  if (auto parsed = qor::support::parse_strict(text)) (void)qor::trace::parse_time(*parsed);
  return 0;
}
