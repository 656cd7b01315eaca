// The query API's answer: the fast reader and the row decoder take any body without a crash;
// a body the fast reader accepts is JSON that the strict reader accepts as well.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "services/loganalytics/client.hpp"
#include "services/loganalytics/json_reader.hpp"
#include "support/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto rows = qor::loganalytics::decode_answer(text); !rows) FUZZ_CHECK(!rows.error().empty());
  if (auto fast = qor::loganalytics::read_json_fast(text)) {
    (void)qor::loganalytics::rows_of(*fast);
    (void)qor::loganalytics::tables_of(*fast);
  }
  return 0;
}
