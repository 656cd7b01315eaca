/*
 * Builds and parses the program's trace links: a custom-scheme URI whose query carries one or more
 * workspaces, a key and value, a time window, an optional lane field, error rules and a selected
 * card. build writes the fields in a fixed order and percent-encodes each value. parse reads them
 * strictly: it rejects unknown or repeated fields and unknown versions, checks every decoded text
 * for size, UTF-8 and control characters, and returns a readable reason on failure. A link with
 * more than one "ws" switches to a mode where each name pairs with the id before it and tables
 * must be "{workspace} / {table}". The last helpers match a parsed key to discovery's key
 * candidates.
 */
#include "services/link/link.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "support/time.hpp"
#include "support/utf8.hpp"

namespace qor::link {

namespace {

namespace utf8 = support::utf8;

// These are the RFC 3986 unreserved characters; percent_encode escapes every other byte.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Returns -1 for any non-hex character, and callers test for a negative result.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// C0 controls, DEL and the C1 controls (U+0080–U+009F).
bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // A UTF-8 C1 control is 0xC2 followed by 0x80–0x9F, so the pair can be checked without
    // decoding.
    if (c == 0xc2 && i + 1 < s.size()) {
      const auto n = static_cast<unsigned char>(s[i + 1]);
      if (n >= 0x80 && n <= 0x9f) return true;
    }
  }
  return false;
}

bool is_guid(std::string_view s) {
  // This checks only the 8-4-4-4-12 shape: 36 characters, dashes at 8, 13, 18 and 23, and hex
  // digits of either case everywhere else.
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
    } else if (hex_digit(s[i]) < 0) {
      return false;
    }
  }
  return true;
}

// Table names are letters, digits and underscores (custom tables end in "_CL").
bool is_table_name(std::string_view s) {
  if (s.empty() || s.size() > kMaxNameBytes) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// "{workspace} / {table}": a table's shown name where several workspaces are open. The
// workspace part is a label (a name, perhaps with its resource group), never blank-edged.
bool is_qualified_table(std::string_view s) {
  // rfind splits at the last " / ", so in "a / b / Logs" the workspace is "a / b" and the table is
  // "Logs". A separator at 0 would leave an empty workspace, and the trim check rejects labels
  // with leading or trailing spaces.
  const auto sep = s.rfind(" / ");
  if (sep == std::string_view::npos || sep == 0) return false;
  const std::string_view workspace = s.substr(0, sep);
  if (utf8::trim(workspace) != workspace) return false;
  return is_table_name(s.substr(sep + 3));
}

// A link of several workspaces names its tables by their shown names; one of a single
// workspace by their own.
bool is_table(std::string_view s, bool several) {
  return several ? is_qualified_table(s) : is_table_name(s);
}

// "{table}#{n}".
bool is_card_id(std::string_view s, bool several) {
  const auto hash = s.rfind('#');
  // `s.size() - hash > 10` allows at most nine digits after '#', and a bare trailing '#' is
  // refused. "Logs#12" has its hash at 4 and size 7, giving 3, which passes. An empty table part
  // fails is_table.
  if (hash == std::string_view::npos || hash + 1 == s.size() || s.size() - hash > 10) return false;
  if (!is_table(s.substr(0, hash), several)) return false;
  const std::string_view n = s.substr(hash + 1);
  return std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "2026-12-15T02:00:00Z", "2026-12-15T02:00:00.000Z": RFC 3339 in UTC, nothing else.
std::optional<std::int64_t> utc_time(std::string_view s) {
  // This pre-check requires 'T' at index 10 and a final 'Z', so times with a numeric offset are
  // refused. The length check keeps index 10 in range.
  if (s.size() < 20 || s[10] != 'T' || s.back() != 'Z') return std::nullopt;
  return support::parse_timestamp_ms(s);
}

// Checks a decoded text: valid UTF-8, no control characters, at most `limit` bytes.
std::optional<std::string> text_problem(std::string_view name, std::string_view value,
                                        std::size_t limit) {
  // Checks run in order: length, then UTF-8, then control characters. Only the first problem found
  // is reported.
  if (value.size() > limit)
    return "the " + std::string(name) + " is longer than " + std::to_string(limit) + " bytes";
  if (!utf8::is_valid(value)) return "the " + std::string(name) + " is not valid UTF-8";
  if (has_control(value)) return "the " + std::string(name) + " holds control characters";
  return std::nullopt;
}

void add(std::string& out, std::string_view name, std::string_view value) {
  // Each field is prefixed with '&', which is why build writes the first field, "v", literally
  // after '?'.
  out += '&';
  out += name;
  out += '=';
  out += percent_encode(value);
}

// A field name as the message may show it: short, printable ASCII only.
std::string shown_name(std::string_view name) {
  // Only names of at most 24 bytes of printable, non-space ASCII are echoed in the message; any
  // other name is replaced by a fixed phrase.
  const bool plain = name.size() <= 24 && std::all_of(name.begin(), name.end(), [](char c) {
                       return c > 0x20 && c < 0x7f;
                     });
  return plain ? "“" + std::string(name) + "”" : std::string("with an unreadable name");
}

}  // namespace

// Every byte outside the unreserved set becomes %XX in upper-case hex, and multi-byte UTF-8 is
// escaped byte by byte: "é" (C3 A9) becomes "%C3%A9" and a space becomes "%20".
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// '+' is kept as '+', not turned into a space. Decoded bytes may be any value, so callers check
// the result with text_problem.
std::expected<std::string, std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two characters must follow '%', so a "%4" at the end yields -1. The low digit is read only
    // when the high one is valid, which keeps text[i + 2] in range.
    const int hi = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_digit(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::unexpected("it holds a broken %-escape");
    out += static_cast<char>(hi * 16 + lo);
    // Skips the two hex digits; the loop's ++i steps past the '%'.
    i += 2;
  }
  return out;
}

std::string build(const Link& link) {
  std::string out(kScheme);
  out += ":trace?v=";
  out += std::to_string(kVersion);
  add(out, "ws", link.workspace_id);
  if (!link.workspace_name.empty()) add(out, "wsname", link.workspace_name);
  // Each extra workspace is written as its "ws" followed directly by its "wsname", which is the
  // pairing parse expects when there are several. Empty names are omitted.
  for (const LinkWorkspace& w : link.more_workspaces) {
    add(out, "ws", w.id);
    if (!w.name.empty()) add(out, "wsname", w.name);
  }
  add(out, "key", link.key_label);
  add(out, "table", link.key_table);
  add(out, "field", link.key_field);
  add(out, "value", link.value);
  add(out, "start", support::format_rfc3339_ms(link.window.start_ms));
  add(out, "end", support::format_rfc3339_ms(link.window.end_ms));
  if (!link.lane_field.empty()) add(out, "lanes", link.lane_field);
  for (const trace::ErrorRule& r : link.rules) {
    // Rule parts are encoded once and joined by ':', then add encodes the whole again. A ':'
    // inside a field becomes "%3A" and then "%253A", while the separator becomes "%3A". After
    // parse decodes once, only the separators are bare colons.
    std::string joined = percent_encode(r.field) + ":" + percent_encode(r.value);
    if (!r.display.empty()) joined += ":" + percent_encode(r.display);
    add(out, "rule", joined);
  }
  if (!link.card.empty()) add(out, "card", link.card);
  return out;
}

std::expected<Link, std::string> parse(std::string_view text) {
  const auto fail = [](std::string why) { return std::unexpected(std::move(why)); };
  // The size is checked before trimming, so surrounding white space counts toward the limit.
  if (text.size() > kMaxLinkBytes)
    return fail("it is longer than " + std::to_string(kMaxLinkBytes / 1024) + " KiB");
  text = utf8::trim(text);

  const auto colon = text.find(':');
  // The scheme is matched ASCII case-insensitively.
  if (colon == std::string_view::npos || !utf8::iequals_ascii(text.substr(0, colon), kScheme))
    return fail("it is not a qor-analytics: link");
  std::string_view rest = text.substr(colon + 1);
  if (rest.starts_with("//")) rest.remove_prefix(2);
  const auto question = rest.find('?');
  // Without a '?', substr(0, npos) is the whole rest, so a bare "trace" passes this test and is
  // refused just below for having no query.
  if (rest.substr(0, question) != "trace" && rest.substr(0, question) != "trace/")
    return fail("it names nothing this program opens");
  if (question == std::string_view::npos) return fail("it names no trace");
  std::string_view query = rest.substr(question + 1);
  // A fragment is dropped before the query is read.
  if (const auto hash = query.find('#'); hash != std::string_view::npos)
    query = query.substr(0, hash);

  // A link that names several workspaces pairs each name hint with the id before it; one of a
  // single workspace is read as it always was (its name hint anywhere).
  std::size_t ids = 0;
  // A first pass counts the "ws" names, cutting each name at '=' or '&', so the mode is known
  // before any field is read. "ws=a&ws=b" counts 2 and switches to several.
  for (std::string_view q = query; !q.empty();) {
    const auto amp = q.find('&');
    if (q.substr(0, std::min(amp, q.find('='))) == "ws") ++ids;
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
  }
  const bool several = ids > 1;
  std::vector<LinkWorkspace> named;
  bool after_id = false;

  // Every field once, except the rules (and the workspaces of a link of several).
  std::map<std::string, std::string, std::less<>> fields;
  std::vector<std::string> rules;
  static const std::vector<std::string_view> kKnown = {
      "v", "ws", "wsname", "key", "table", "field", "value", "start", "end", "lanes", "rule", "card"};
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pairs, from "&&" or a trailing '&', are skipped.
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    if (std::find(kKnown.begin(), kKnown.end(), name) == kKnown.end())
      return fail("it has an unknown field " + shown_name(name));
    // A field without '=' reads as an empty value.
    auto value = percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (!value) return fail("its field “" + std::string(name) + "” " + value.error());
    // In several mode the ids are collected in order, up to kMaxWorkspaces, and bypass the
    // single-value map.
    if (several && name == "ws") {
      if (named.size() == kMaxWorkspaces)
        return fail("it names more than " + std::to_string(kMaxWorkspaces) + " workspaces");
      named.push_back({std::move(*value), {}});
      after_id = true;
      continue;
    }
    if (several && name == "wsname") {
      // A name must come directly after an id. Because after_id is cleared after each name and
      // after any other field, "ws=A&wsname=x&wsname=y" fails at "y".
      if (!after_id) return fail("a workspace name in it follows no workspace id");
      named.back().name = std::move(*value);
      after_id = false;
      continue;
    }
    after_id = false;
    if (name == "rule") {
      if (rules.size() == kMaxRules)
        return fail("it has more than " + std::to_string(kMaxRules) + " error rules");
      rules.push_back(std::move(*value));
    } else if (!fields.emplace(std::string(name), std::move(*value)).second) {
      return fail("its field “" + std::string(name) + "” is given twice");
    }
  }
  const auto get = [&](std::string_view name) -> const std::string* {
    const auto it = fields.find(name);
    return it == fields.end() ? nullptr : &it->second;
  };

  const std::string* version = get("v");
  if (!version) return fail("it has no format version");
  if (*version != std::to_string(kVersion)) {
    // Only all-digit versions shorter than six characters are tested with stoi, which keeps it
    // from throwing or overflowing. A larger number gets the "later version" reason; anything else
    // gets the generic one.
    const bool later = !version->empty() && version->size() < 6 &&
                       std::all_of(version->begin(), version->end(),
                                   [](char c) { return c >= '0' && c <= '9'; }) &&
                       std::stoi(*version) > kVersion;
    return fail(later ? "it was made by a later version of the program"
                      : "its format version is not one this program knows");
  }

  Link link;
  // Required and optional texts, each checked as text first.
  struct Text {
    std::string_view field;
    std::string_view name;
    std::string* slot;
    std::size_t limit;
    bool required;
  };
  // Each row points its slot at a member of `link`, so the loop below fills the link while
  // checking.
  const Text texts[] = {
      {"ws", "workspace id", &link.workspace_id, kMaxNameBytes, true},
      {"wsname", "workspace name", &link.workspace_name, kMaxNameBytes, false},
      {"key", "key", &link.key_label, kMaxNameBytes, true},
      {"table", "key's table", &link.key_table, kMaxNameBytes, true},
      {"field", "key's field", &link.key_field, kMaxNameBytes, true},
      {"value", "value", &link.value, kMaxValueBytes, true},
      {"lanes", "lane field", &link.lane_field, kMaxNameBytes, false},
      {"card", "selected card", &link.card, kMaxNameBytes, false},
  };
  if (several) {
    for (const LinkWorkspace& w : named) {
      // Every pair is checked as text before the GUID test, so the reason names the first real
      // problem.
      if (auto problem = text_problem("workspace id", w.id, kMaxNameBytes)) return fail(*problem);
      if (auto problem = text_problem("workspace name", w.name, kMaxNameBytes)) return fail(*problem);
      if (!is_guid(w.id)) return fail("the workspace id is not a workspace id (a GUID)");
    }
    for (std::size_t i = 0; i < named.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        // Ids are compared ASCII case-insensitively because GUID hex digits may be written in
        // either case.
        if (utf8::lower_ascii(named[i].id) == utf8::lower_ascii(named[j].id))
          return fail("it names the workspace " + named[i].id + " twice");
      }
    }
    // The first pair becomes the main workspace and the rest become the extras, matching the order
    // build writes.
    link.workspace_id = named[0].id;
    link.workspace_name = named[0].name;
    link.more_workspaces.assign(named.begin() + 1, named.end());
  }
  for (const Text& t : texts) {
    // In several mode the ids and names were already filled above and never entered `fields`.
    if (several && (t.field == "ws" || t.field == "wsname")) continue;
    const std::string* v = get(t.field);
    if (!v) {
      if (t.required) return fail("it names no " + std::string(t.name));
      continue;
    }
    if (auto problem = text_problem(t.name, *v, t.limit)) return fail(*problem);
    *t.slot = *v;
  }
  // In several mode this repeats the GUID check for the first id; with one workspace it is the
  // only check.
  if (!is_guid(link.workspace_id)) return fail("the workspace id is not a workspace id (a GUID)");
  if (!is_table(link.key_table, several))
    return fail(several ? "the key's table is not a table of several workspaces (“{workspace} / {table}”)"
                        : "the key's table is not a table name");
  if (link.key_field.empty() || link.key_label.empty()) return fail("the key is empty");
  // A value made only of white space counts as empty, but the stored value keeps its spaces.
  if (utf8::trim(link.value).empty()) return fail("the value is empty");
  // A card is checked in the same mode as the key's table, so in several mode its table part must
  // be qualified too.
  if (!link.card.empty() && !is_card_id(link.card, several)) return fail("the selected card is not a card");
  // The lane field is stored lower-cased whatever case the link used.
  link.lane_field = utf8::lower(link.lane_field);

  const std::string* start = get("start");
  const std::string* end = get("end");
  if (!start || !end) return fail("it has no time window (a start and an end)");
  const auto from = utc_time(*start);
  const auto to = utc_time(*end);
  if (!from || !to) return fail("its time window is not two UTC times (RFC 3339)");
  // Equal times are refused as well, so the window always has a positive length.
  if (*from >= *to) return fail("its time window ends before it starts");
  link.window = {*from, *to};

  for (const std::string& joined : rules) {
    std::vector<std::string> parts;
    std::string_view rest_of = joined;
    // Splits on every ':' and decodes each part, undoing the inner encoding that build applied to
    // each part.
    for (;;) {
      const auto sep = rest_of.find(':');
      auto part = percent_decode(rest_of.substr(0, sep));
      if (!part) return fail("an error rule " + part.error());
      parts.push_back(std::move(*part));
      if (sep == std::string_view::npos) break;
      rest_of = rest_of.substr(sep + 1);
    }
    // A rule needs two or three parts with a non-empty field, so "f:v:d:x" and ":v" are refused.
    if (parts.size() < 2 || parts.size() > 3 || parts[0].empty())
      return fail("an error rule is not a field and a value");
    for (auto [i, name, limit] : {std::tuple{0u, "error rule's field", kMaxNameBytes},
                                  std::tuple{1u, "error rule's value", kMaxValueBytes},
                                  std::tuple{2u, "error rule's name", kMaxNameBytes}}) {
      // The third check is skipped when a rule has no display part.
      if (i >= parts.size()) continue;
      if (auto problem = text_problem(name, parts[i], limit)) return fail(*problem);
    }
    // The field is lower-cased. The display comes from the third part when present and is empty
    // otherwise.
    link.rules.push_back(
        trace::ErrorRule{utf8::lower(parts[0]), parts.size() == 3 ? parts[2] : "", parts[1]});
  }
  return link;
}

std::vector<LinkWorkspace> workspaces_of(const Link& link) {
  // The main workspace is first, followed by the extras in link order.
  std::vector<LinkWorkspace> out{{link.workspace_id, link.workspace_name}};
  out.insert(out.end(), link.more_workspaces.begin(), link.more_workspaces.end());
  return out;
}

std::expected<KeyIdentity, std::string> key_identity(const discover::KeyCandidate& key) {
  // A key's id joins the table and field with byte 0x01, and both sides must be non-empty.
  // "T\x01f" gives table "T" and field "f".
  const auto sep = key.id.find('\x01');
  if (sep == std::string::npos || sep == 0 || sep + 1 == key.id.size())
    return std::unexpected("the key has no table and field identity");
  return KeyIdentity{key.id.substr(0, sep), key.id.substr(sep + 1)};
}

bool same_identity(const Link& link, const discover::KeyCandidate& key) {
  // This is an exact byte comparison, so a table or field differing only in case does not match.
  return key.id == link.key_table + '\x01' + link.key_field;
}

const discover::KeyCandidate* find_key(const Link& link,
                                       const std::vector<discover::KeyCandidate>& keys) {
  // A match on table and field wins over a match on label, and within each pass the first
  // candidate in `keys` order is chosen. The returned pointer points into `keys`.
  for (const auto& k : keys)
    if (same_identity(link, k)) return &k;
  for (const auto& k : keys)
    if (k.label == link.key_label) return &k;
  return nullptr;
}

}  // namespace qor::link
