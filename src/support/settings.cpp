#include "support/settings.hpp"

#include "support/build_settings.hpp"

namespace qor {

Settings build_settings() {
  Settings s;
  s.query_api_base = build::kQueryApiBase;
  s.query_api_scope = build::kQueryApiScope;
  s.arm_base = build::kArmBase;
  s.update_base = build::kUpdateBase;
  return s;
}

}  // namespace qor
