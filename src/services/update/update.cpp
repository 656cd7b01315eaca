/*
 * Fetches the update feed and decides whether it names a version newer than the compiled-in one.
 * check builds the feed address from the configured base and refuses a switched-off, empty or
 * non-https, non-loopback base before any request. It then makes one bounded GET, reads the body
 * with parse_latest and compares versions with is_newer. read_number and read_version turn text
 * into a major.minor.patch triple, and is_newer compares two triples. Every failure along the way
 * gives nullopt rather than an error.
 */
#include "services/update/update.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/build_settings.hpp"
#include "support/http.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace qor::update {

namespace {

using Triple = std::array<std::uint32_t, 3>;

// An unsigned 32-bit decimal: one optional leading "+", then digits only, not empty.
std::optional<std::uint32_t> read_number(std::string_view text) {
  // Only one plus is dropped, because from_chars takes no sign for unsigned types: "++1" leaves
  // "+1", which fails.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  // A value above 4294967295 gives result_out_of_range, so "4294967296" fails. Leading zeros pass,
  // so "01" reads as 1.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text such as "0x" leaves end short of the string's end and is rejected.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "v1.2.3", "1.2.3-beta.1", "1.2.3+build", "1.2.3.4" all read as 1.2.3.
std::optional<Triple> read_version(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  std::vector<std::string_view> parts;
  // Splits at every dot, so "1..0" gives an empty middle part and "1.0." an empty last part, and
  // read_number rejects both.
  for (std::size_t start = 0;;) {
    auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 3) return std::nullopt;
  // Only the patch part is cut at "-" or "+". For "0.1.14-rc.1" the parts are "0", "1", "14-rc"
  // and "1", and "14-rc" becomes "14". For "0.1.+14" the cut leaves an empty patch.
  parts[2] = parts[2].substr(0, parts[2].find_first_of("-+"));
  Triple triple;
  for (std::size_t i = 0; i < 3; ++i) {
    auto number = read_number(parts[i]);
    if (!number) return std::nullopt;
    triple[i] = *number;
  }
  return triple;
}

// Present with a value that is valid Unicode, the empty value included.
bool switched_off() {
  // getenv returns non-null for a variable set to the empty string, so that counts as switched
  // off. A value that is not valid UTF-8 does not.
  const char* value = std::getenv("DISABLE_UPDATE_CHECK");
  return value && support::utf8::is_valid(value);
}

}  // namespace

std::string feed_url(std::string_view base) {
  return std::string(base) + "/downloads/qor-analytics/latest/latest.json";
}

std::string download_page_url(std::string_view base) { return std::string(base) + "/en/apps"; }

std::expected<LatestJson, std::string> parse_latest(std::string_view text) {
  auto doc = support::parse_strict(text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected(std::string("the feed is not a JSON object"));
  LatestJson latest;
  // Reads both required keys through pointers to their destination members. The first key that is
  // missing or not a string ends the parse with a message naming it.
  for (auto [name, out] : {std::pair{"version", &latest.version}, std::pair{"tag", &latest.tag}}) {
    auto it = doc->find(name);
    if (it == doc->end()) return std::unexpected(std::string("the feed lacks \"") + name + "\"");
    if (!it->is_string()) return std::unexpected(std::string("the feed's \"") + name + "\" is not a string");
    *out = it->get<std::string>();
  }
  return latest;
}

bool is_newer(std::string_view candidate, std::string_view current) {
  auto a = read_version(candidate);
  auto b = read_version(current);
  // std::array compares element by element, so 0.10.0 beats 0.9.99. An unreadable text on either
  // side gives false, so an update is never reported then.
  return a && b && *a > *b;
}

std::optional<UpdateInfo> check(const Settings& settings) {
  // These cheap checks come first so that no client is built and no connection is made when the
  // check is off.
  if (switched_off() || settings.update_base.empty()) return std::nullopt;

  const std::string url = feed_url(settings.update_base);
  // Plain http is accepted only for a loopback host. Redirects are checked by the same rule inside
  // the client.
  if (!support::http::secure_or_loopback(url)) return std::nullopt;
  auto client = support::http::Client::create(settings.update_timeout);
  if (!client) return std::nullopt;
  // The status is not looked at: an error page simply fails to parse.
  auto response = client->send({.url = url, .max_body = kFeedByteCap, .max_redirects = kFeedRedirects});
  if (!response) return std::nullopt;
  auto latest = parse_latest(response->body);
  // The body is parsed whatever the status, and the feed's version text is compared with
  // build::kVersion.
  if (!latest || !is_newer(latest->version, build::kVersion)) return std::nullopt;
  return UpdateInfo{latest->version, latest->tag, download_page_url(settings.update_base)};
}

}  // namespace qor::update
