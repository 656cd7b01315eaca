#pragma once
// Numbers for inline styles.
#include <string>

namespace qor::ui {

// `v` in the shortest decimal form that reads back to the same double, never in exponent form
// and without a trailing ".0": 900 -> "900", 195.5 -> "195.5", 100000 -> "100000",
// 1e-7 -> "0.0000001". Negative zero prints as "0"; NaN and infinities (never meaningful in a
// style) print as "0".
std::string css_number(double v);

}  // namespace qor::ui
