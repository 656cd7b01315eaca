// A field picker of 2,000 options (the error rules' column list of a workspace with many scalar
// fields): one keystroke in its filter, from the input event to the patch that is sent.
//   picker_keystroke/0   a first letter that every option matches (all 2,000 rows re-rendered)
//   picker_keystroke/1   a letter that narrows 1,000 rows to 501 (rows removed)
//   picker_keystroke/2   deleting that letter again (499 rows put back)
// Target: under 5 ms each. The patch size is reported as the counter "patch_bytes".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "screens/home/field_picker.hpp"
#include "null_platform.hpp"
#include "ui/ui.hpp"

namespace {

using namespace qor::ui;
using qor::screens::FieldPicker;
using qor::screens::FieldPickerProps;
using qor::screens::PickOption;
using qor::screens::PickOptions;

using qor::bench::NullPlatform;

constexpr int kOptions = 2000;

// Paths as a workspace's scalar fields spell them: "Properties.Attr0042", "customDimensions.Step0917"...
PickOptions make_options() {
  const char* heads[] = {"Properties.Attr", "customDimensions.Step", "Properties.Detail", "Context.Item"};
  std::vector<PickOption> out;
  for (int i = 0; i < kOptions; ++i) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04d", i);
    const std::string field = std::string(heads[i % 4]) + digits;
    std::string key;
    for (char c : field) key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    out.push_back(PickOption{.value = key, .label = field, .note = std::to_string(1 + i % 7) + " tables",
                             .search = key});
  }
  return PickOptions(std::move(out));
}

std::uint64_t find_input(const std::vector<DomNode>& nodes) {
  for (const auto& n : nodes) {
    if (n.tag == "input") return n.id;
    if (auto id = find_input(n.children)) return id;
  }
  return 0;
}

void picker_keystroke(benchmark::State& state) {
  // [from, to]: the filter before and after the keystroke.
  const char* kFrom[] = {"", "properties.", "properties.d"};
  const char* kTo[] = {"o", "properties.d", "properties."};
  const std::string from = kFrom[state.range(0)];
  const std::string to = kTo[state.range(0)];

  NullPlatform platform;
  Runtime rt(platform);
  Callback<std::string> on_pick = [](std::string) {};
  auto root = rt.mount(component(FieldPicker,
                                 FieldPickerProps{.label = "Column",
                                                  .none = std::nullopt,
                                                  .options = make_options(),
                                                  .selected = "properties.attr0040",
                                                  .filter_hint = "filter… e.g. resultcode",
                                                  .on_pick = on_pick},
                                 "FieldPicker"),
                       platform);
  const std::uint64_t input = find_input(root->dom());
  std::uint64_t seq = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    root->dispatch(input, Event{"input", from, ""}, ++seq);
    state.ResumeTiming();
    root->dispatch(input, Event{"input", to, ""}, ++seq);
    bytes = platform.last_patch_bytes;
  }
  state.counters["patch_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(picker_keystroke)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
