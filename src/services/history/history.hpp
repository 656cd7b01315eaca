#pragma once
// The history file: recent workspaces and sets of workspaces opened together, the values
// followed per workspace and the error rules per workspace. Every operation reads the whole
// file, changes it and writes it back; nothing is kept in memory between calls.
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "services/az/workspace.hpp"
#include "services/trace/error_rule.hpp"

namespace qor::history {

// One followed value and the correlation key it was followed under.
struct Entry {
  std::string value;
  std::string key;
  bool operator==(const Entry&) const = default;
};

// The whole file. Maps are keyed by customer id, in byte order.
struct Store {
  std::map<std::string, std::vector<Entry>> workspaces;  // "workspaces": newest first, at most 5
  std::vector<az::Workspace> recent_workspaces;          // "recent_workspaces": newest first, at most 5
  // "recent_sets": the sets of workspaces opened together, newest first, at most 5, each of two
  // or more workspaces in the order they were opened, no two of the same workspaces. Written
  // only when there are any; a file without it has none.
  std::vector<std::vector<az::Workspace>> recent_sets;
  std::map<std::string, std::vector<trace::ErrorRule>> error_rules;  // "error_rules": user's order
  // "redacted_fields": the field paths an export replaces, per workspace, in byte order.
  // Written only when some workspace has one; a file without it has none.
  std::map<std::string, std::vector<std::string>> redacted_fields;
  bool operator==(const Store&) const = default;
};

inline constexpr std::size_t kMaxRecentWorkspaces = 5;
inline constexpr std::size_t kMaxEntries = 5;
inline constexpr std::size_t kMaxRecentSets = 5;

// The file's text: members "workspaces", "recent_workspaces", ("recent_sets" when there are
// any), "error_rules" (and "redacted_fields" when there are any) in that order, two-space
// pretty form, no trailing newline.
std::string store_to_text(const Store& store);
// Reads a file's text. Any misfit (bad JSON, a wrong type, a missing required member, a
// repeated member, trailing text) fails the whole read.
std::expected<Store, std::string> store_from_text(std::string_view text);

// The history file at one path. The free functions below use the user's file at `path()`;
// tests point this at a file of their own.
//
// Writers replace the file atomically and hold an advisory lock on "<file>.lock" across the
// whole read-modify-write, so two processes of the program never lose each other's updates.
// An existing file that cannot be read is renamed to "<file>.unreadable-<unix seconds>" before
// it is replaced. Failures to create the directory or write the file leave the old file as it
// was and are logged with their reason (a full disk, a read-only folder); the caller still gets
// the list it would have stored.
struct HistoryFile {
  std::filesystem::path path;

  Store read() const;
  void write(const Store& store) const;
  std::vector<az::Workspace> record_workspace(const az::Workspace& workspace) const;
  std::vector<az::Workspace> forget_workspace(const std::string& customer_id) const;
  // Puts the set at the front of the recent sets, replacing one of the same workspaces (in any
  // order), and returns the sets as stored. A workspace listed twice counts once; fewer than
  // two workspaces are no set and change nothing.
  std::vector<std::vector<az::Workspace>> record_set(std::vector<az::Workspace> workspaces) const;
  // Forgets the set of exactly these workspaces (by customer id, in any order).
  std::vector<std::vector<az::Workspace>> forget_set(std::vector<std::string> customer_ids) const;
  std::vector<Entry> record(const std::string& customer_id, const Entry& entry) const;
  std::vector<Entry> clear(const std::string& customer_id) const;
  void save_rules(const std::string& customer_id, const std::vector<trace::ErrorRule>& rules) const;
  // Replaces the workspace's redacted fields (sorted, repeats dropped; none: forgotten) and
  // returns them as stored.
  std::vector<std::string> save_redacted(const std::string& customer_id, std::vector<std::string> fields) const;
};

// The customer ids of a set, sorted: two sets are the same when these are equal.
std::vector<std::string> set_identity(const std::vector<az::Workspace>& workspaces);

// {config dir}/qor-analytics/history.json
std::filesystem::path path();

Store read();
void write(const Store& store);
std::vector<az::Workspace> record_workspace(const az::Workspace& workspace);
std::vector<az::Workspace> forget_workspace(const std::string& customer_id);
std::vector<std::vector<az::Workspace>> record_set(std::vector<az::Workspace> workspaces);
std::vector<std::vector<az::Workspace>> forget_set(std::vector<std::string> customer_ids);
std::vector<Entry> record(const std::string& customer_id, const Entry& entry);
std::vector<Entry> clear(const std::string& customer_id);
void save_rules(const std::string& customer_id, const std::vector<trace::ErrorRule>& rules);
std::vector<std::string> save_redacted(const std::string& customer_id, std::vector<std::string> fields);

}  // namespace qor::history
