# Writes OUT, a C++ source holding the bytes of BRIDGE and STYLE (a missing file gives "").
# Run with cmake -P; the build reruns it whenever an asset changes.
function(embed var file)
  if(EXISTS "${file}")
    file(READ "${file}" hex HEX)
  else()
    set(hex "")
  endif()
  string(LENGTH "${hex}" n)
  math(EXPR n "${n} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  set(${var} "constexpr char k_${var}[] = {${bytes} 0};\nconstexpr std::size_t k_${var}_size = ${n};\n" PARENT_SCOPE)
endfunction()
embed(bridge "${BRIDGE}")
embed(style "${STYLE}")
file(WRITE "${OUT}.tmp" "// Generated from assets/ by src/ui/embed_assets.cmake; do not edit.
#include <cstddef>
#include \"ui/assets.hpp\"
namespace qor::ui::assets {
namespace {
${bridge}${style}}  // namespace
std::string_view bridge_js() { return {k_bridge, k_bridge_size}; }
std::string_view style_css() { return {k_style, k_style_size}; }
}  // namespace qor::ui::assets
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
