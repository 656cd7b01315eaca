#pragma once
// Files of assets/ compiled into the program, byte for byte.
#include <string_view>

namespace qor::ui::assets {

// The page side of the runtime (assets/bridge.js).
std::string_view bridge_js();
// The application stylesheet (assets/style.css); empty if the build found none.
std::string_view style_css();

}  // namespace qor::ui::assets
