#pragma once
// For tests that drive real windows (GoogleTest): run a script in a page, wait until it gives
// the wanted answer, and where screenshots go.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "ui/shell/shell.hpp"

namespace qor::ui::shell::testing {

// The script's answer as JSON text; a failure fails the calling test and gives `otherwise`.
inline std::string eval(Window& w, const std::string& js, const std::string& otherwise = "") {
  auto r = w.evaluate(js);
  EXPECT_TRUE(r) << r.error() << "\n" << js;
  return r ? *r : otherwise;
}

// Runs `js` until it answers `want` (JSON text): the page changes asynchronously.
inline bool eventually(Shell& shell, Window& w, const std::string& js, const std::string& want,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  std::string last;
  const bool ok = shell.spin_until(
      [&] {
        last = eval(w, js);
        return last == want;
      },
      limit);
  EXPECT_TRUE(ok) << js << " gave " << last << ", wanted " << want;
  return ok;
}

#ifdef QOR_BINARY_DIR
// build/<preset>/artifacts/<name>, the folder made if needed.
inline std::filesystem::path artifact(const std::string& name) {
  const auto dir = std::filesystem::path(QOR_BINARY_DIR) / "artifacts";
  std::filesystem::create_directories(dir);
  return dir / name;
}
#endif

}  // namespace qor::ui::shell::testing
