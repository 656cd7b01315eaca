// Time parsing: a timestamp text, an integer text or any JSON value gives a time or none; the
// query language's and the token expiry's readers take any text without harm.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "services/trace/blocks.hpp"
#include "support/json.hpp"
#include "support/time.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // As a string value: a text that reads as a timestamp gives exactly that timestamp.
  const auto as_string = qor::trace::parse_time(qor::support::Json(std::string(text)));
  if (auto stamp = qor::support::parse_timestamp_ms(text)) FUZZ_CHECK(as_string == stamp);
  (void)qor::support::parse_datetime_ticks(text);
  (void)qor::support::parse_local_time_s(text);
  // As a JSON document: numbers, strings and everything else.
  if (auto parsed = qor::support::parse_strict(text)) (void)qor::trace::parse_time(*parsed);
  return 0;
}
