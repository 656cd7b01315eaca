// Text in both themes stays readable: every text colour of the stylesheet against every
// surface it is drawn on, by the relative luminance contrast of the accessibility guidelines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ui/assets.hpp"

namespace qor::ui {
namespace {

struct Rgb {
  double r = 0, g = 0, b = 0;  // 0..255
};

using Variables = std::map<std::string, std::string, std::less<>>;

// The `--name: value;` declarations of the first rule with this selector.
Variables variables_of(std::string_view css, std::string_view selector) {
  Variables out;
  const std::string head = std::string(selector) + " {";
  const auto start = css.find(head);
  if (start == std::string_view::npos) return out;
  const auto end = css.find('}', start);
  std::string_view body = css.substr(start + head.size(), end - start - head.size());
  while (!body.empty()) {
    const auto semi = body.find(';');
    std::string_view decl = body.substr(0, semi);
    body = semi == std::string_view::npos ? std::string_view() : body.substr(semi + 1);
    const auto dashes = decl.find("--");
    const auto colon = decl.find(':');
    if (dashes == std::string_view::npos || colon == std::string_view::npos) continue;
    std::string_view value = decl.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    out.emplace(std::string(decl.substr(dashes + 2, colon - dashes - 2)), std::string(value));
  }
  return out;
}

std::optional<Rgb> hex(std::string_view text) {
  unsigned r, g, b;
  if (text.size() == 4 && std::sscanf(std::string(text).c_str(), "#%1x%1x%1x", &r, &g, &b) == 3)
    return Rgb{r * 17.0, g * 17.0, b * 17.0};
  if (text.size() == 7 && std::sscanf(std::string(text).c_str(), "#%2x%2x%2x", &r, &g, &b) == 3)
    return Rgb{double(r), double(g), double(b)};
  return std::nullopt;
}

double luminance(Rgb c) {
  auto channel = [](double v) {
    v /= 255;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

double contrast(Rgb a, Rgb b) {
  double la = luminance(a), lb = luminance(b);
  if (la < lb) std::swap(la, lb);
  return (la + 0.05) / (lb + 0.05);
}

// `top` at `alpha` over `below`, as `rgba(var(--x-rgb), alpha)` paints it.
Rgb over(Rgb top, double alpha, Rgb below) {
  return {top.r * alpha + below.r * (1 - alpha), top.g * alpha + below.g * (1 - alpha),
          top.b * alpha + below.b * (1 - alpha)};
}

struct Theme {
  const char* name;
  Variables vars;
};

std::vector<Theme> themes() {
  const std::string_view css = assets::style_css();
  const Variables dark = variables_of(css, ":root");
  Variables light = dark;  // the light block overrides the defaults
  for (auto& [k, v] : variables_of(css, "body.light")) light[k] = v;
  return {{"dark", dark}, {"light", light}};
}

Rgb colour(const Theme& theme, const std::string& name) {
  if (name.starts_with("#")) return *hex(name);
  const auto found = theme.vars.find(name);
  if (found == theme.vars.end()) {
    ADD_FAILURE() << theme.name << ": no --" << name;
    return {};
  }
  const auto c = hex(found->second);
  if (!c) ADD_FAILURE() << theme.name << ": --" << name << " is not a hex colour: " << found->second;
  return c.value_or(Rgb{});
}

constexpr double kMinimum = 4.5;
const char* const kSurfaces[] = {"bg0", "bg1", "bg2", "bg3"};
const char* const kTexts[] = {"text1", "text2", "text3", "green", "red", "blue", "yellow"};
const char* const kAccents[] = {"green", "red", "blue", "yellow"};

TEST(StyleContrast, EveryTextColourOnEverySurface) {
  for (const Theme& theme : themes())
    for (const char* text : kTexts)
      for (const char* surface : kSurfaces) {
        const double c = contrast(colour(theme, text), colour(theme, surface));
        EXPECT_GE(c, kMinimum) << theme.name << ": --" << text << " on --" << surface;
      }
}

// Badges, chips and highlighted rows put an accent's text on a faint wash of the same
// accent (up to 18%) over the panels.
TEST(StyleContrast, AccentTextOnItsOwnTint) {
  for (const Theme& theme : themes())
    for (const char* accent : kAccents)
      for (const char* surface : {"bg0", "bg1"}) {
        const Rgb fg = colour(theme, accent);
        const double c = contrast(fg, over(fg, 0.18, colour(theme, surface)));
        EXPECT_GE(c, kMinimum) << theme.name << ": --" << accent << " on its tint over --" << surface;
      }
}

TEST(StyleContrast, WhiteTextOnFilledButtons) {
  for (const Theme& theme : themes()) {
    const double c = contrast(colour(theme, "#fff"), colour(theme, "blue-bg"));
    EXPECT_GE(c, kMinimum) << theme.name << ": white on --blue-bg";
  }
}

// The tints are written from the `-rgb` triples: they must stay the accents' own colours.
TEST(StyleContrast, RgbTriplesMatchTheirColours) {
  for (const Theme& theme : themes())
    for (const char* accent : kAccents) {
      const Rgb c = colour(theme, accent);
      char want[32];
      std::snprintf(want, sizeof want, "%d, %d, %d", int(c.r), int(c.g), int(c.b));
      const auto found = theme.vars.find(std::string(accent) + "-rgb");
      ASSERT_NE(found, theme.vars.end()) << accent;
      EXPECT_EQ(found->second, want) << theme.name << ": --" << accent << "-rgb";
    }
}

}  // namespace
}  // namespace qor::ui
