// The trace file reader: any text reads or fails with a message; what reads writes back to
// a text that reads as the same bundle, and its trace and exports build.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "services/export/export.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bundle = qor::exporting::read_bundle(text);
  if (!bundle) {
    FUZZ_CHECK(!bundle.error().empty());
    return 0;
  }
  auto again = qor::exporting::read_bundle(qor::exporting::write_bundle(*bundle));
  FUZZ_CHECK(again && *again == *bundle);
  (void)qor::exporting::write_html(*bundle, 0);
  (void)qor::exporting::write_csv(*bundle);
  return 0;
}
