# Writes OUT, a C++ source holding the bytes of STYLE (the program's stylesheet), for the
# HTML export. Run with cmake -P; the build reruns it whenever the stylesheet changes.
file(READ "${STYLE}" hex HEX)
string(LENGTH "${hex}" n)
math(EXPR n "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUT}.tmp" "// Generated from assets/style.css by src/services/export/embed_style.cmake; do not edit.
#include <cstddef>
#include <string_view>
namespace qor::exporting {
namespace {
constexpr char k_style[] = {${bytes} 0};
constexpr std::size_t k_style_size = ${n};
}  // namespace
std::string_view stylesheet() { return {k_style, k_style_size}; }
}  // namespace qor::exporting
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
