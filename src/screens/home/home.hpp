#pragma once
// The Home screen of a workspace window: the scanned tables, the key discovered from them, the
// trace of a followed value and the recurring exceptions, on three tabs.
#include <cstdint>
#include <string>

#include "services/az/workspace.hpp"
#include "support/settings.hpp"
#include "ui/ui.hpp"

namespace qor::screens {

// The visible tab, in the order of the tab buttons.
enum class Tab { Setup, Trace, Issues };

// The state of a background load.
struct LoadState {
  enum class Kind { Idle, Loading, Ready, Failed };
  Kind kind = Kind::Idle;
  std::string message;  // Failed only

  static LoadState idle() { return {}; }
  static LoadState loading() { return {Kind::Loading, {}}; }
  static LoadState ready() { return {Kind::Ready, {}}; }
  static LoadState failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  bool is(Kind k) const { return kind == k; }
  bool operator==(const LoadState&) const = default;
};

struct HomeProps {
  az::Workspace workspace;
  ui::Signal<bool> light;  // the root's theme cell: true while the light theme is on
  ui::Callback<> on_back;
  Settings settings;
  bool operator==(const HomeProps&) const = default;
};

ui::Element Home(ui::Scope& scope, const HomeProps& props);

// The scan indicator's "sampled {age}", kept true while it is shown: it renders itself again
// every minute.
struct SampledAgeProps {
  std::int64_t scanned_at = 0;  // Unix seconds
  bool operator==(const SampledAgeProps&) const = default;
};
ui::Element SampledAge(ui::Scope& scope, const SampledAgeProps& props);

}  // namespace qor::screens
