#pragma once
// `qor-analytics:` links: what a trace followed, written so that opening the link later
// follows the same value under the same absolute window and shows the same rows. Every
// field of a link that comes in is untrusted: `parse` checks each one and refuses the link
// as a whole with one readable reason.
//
//   qor-analytics:trace?v=1&ws=GUID&wsname=NAME&key=LABEL&table=T&field=F&value=V
//       &start=2026-12-15T02:00:00.000Z&end=2026-12-16T02:00:00.000Z&lanes=PATH
//       &rule=FIELD:VALUE[:DISPLAY]&rule=…&card=T%2312
//
// A trace over several workspaces names each of them in order, every name hint right after
// its id (ws=GUID1&wsname=NAME1&ws=GUID2&wsname=NAME2…), and its table and card names are the
// shown names of such a trace ("payments-prod / PaymentEvents_CL", card
// "payments-prod / PaymentEvents_CL#3").
//
// Every value is percent-encoded (all but A–Z a–z 0–9 - . _ ~); the parts of a rule are
// percent-encoded once more before they are joined with ':'.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "services/discover/keys.hpp"
#include "services/loganalytics/time_range.hpp"
#include "services/trace/error_rule.hpp"

namespace qor::link {

inline constexpr std::string_view kScheme = "qor-analytics";
// What the program says before `parse`'s reason when it cannot open a link.
inline constexpr std::string_view kRefusedPrefix = "This link could not be opened: ";

// The link format's version; a link of a later version is refused.
inline constexpr int kVersion = 1;
// Limits on what a link may carry. A longer link, value or name is refused, never cut.
inline constexpr std::size_t kMaxLinkBytes = 32 * 1024;
inline constexpr std::size_t kMaxValueBytes = 4096;  // the followed value, a rule's value
inline constexpr std::size_t kMaxNameBytes = 512;    // names, labels, field paths, card ids
inline constexpr std::size_t kMaxRules = 64;
inline constexpr std::size_t kMaxWorkspaces = 16;

// A workspace a link names: its customer id and a name hint for showing it (may be empty).
struct LinkWorkspace {
  std::string id;
  std::string name;
  bool operator==(const LinkWorkspace&) const = default;
};

struct Link {
  std::string workspace_id;    // the workspace's customer id (a GUID)
  std::string workspace_name;  // a hint for showing the link; may be empty
  // The key: its label, and its identity (the table and field of the binding its id names).
  std::string key_label;
  std::string key_table;
  std::string key_field;
  std::string value;
  loganalytics::TimeWindow window;
  std::string lane_field;  // lower-case path; empty: one lane per table
  std::vector<trace::ErrorRule> rules;
  std::string card;  // the selected card's id ("{table}#{n}"); may be empty
  // A trace over several workspaces: the ones after the first (workspace_id, workspace_name),
  // in order. Empty for a trace of one workspace.
  std::vector<LinkWorkspace> more_workspaces = {};
  bool operator==(const Link&) const = default;
};

// Every workspace the link names, in order: the first, then `more_workspaces`.
std::vector<LinkWorkspace> workspaces_of(const Link& link);

// The link's text. Its fields are expected to be what `parse` accepts (a trace's own fields are).
std::string build(const Link& link);

// The link a text names, or why it cannot be opened (one sentence, without kRefusedPrefix).
// Refused: another scheme, a later version, unknown or repeated fields, a missing or
// reversed window, malformed percent-escapes or UTF-8, control characters, anything over
// the limits, a workspace id that is not a GUID, a table name that is not a table name.
// A link of several workspaces is refused when it names one twice or more than
// kMaxWorkspaces, when a name hint follows no id, or when its table or card is not named as
// a table of several workspaces ("{workspace} / {table}"); that form is refused in a link of
// one workspace.
std::expected<Link, std::string> parse(std::string_view text);

// The key's identity as a link writes it: the table and field of its id, or none when
// the id is not of that form.
struct KeyIdentity {
  std::string table;
  std::string field;
};
std::expected<KeyIdentity, std::string> key_identity(const discover::KeyCandidate& key);
// Whether `key` is the link's key: the same identity, else (when no candidate has that
// identity any more) the same label.
bool same_identity(const Link& link, const discover::KeyCandidate& key);
const discover::KeyCandidate* find_key(const Link& link,
                                       const std::vector<discover::KeyCandidate>& keys);

// Percent-encoding as links use it (exposed for the portal link and the tests).
std::string percent_encode(std::string_view text);
std::expected<std::string, std::string> percent_decode(std::string_view text);

}  // namespace qor::link
