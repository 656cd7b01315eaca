#include "ui/css.hpp"

#include <charconv>
#include <cmath>

namespace qor::ui {

std::string css_number(double v) {
  if (!std::isfinite(v) || v == 0.0) return "0";
  // Fixed notation without a precision is the shortest fixed form that round-trips; the
  // largest double needs about 310 digits.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

}  // namespace qor::ui
