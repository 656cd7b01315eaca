/*
 * Reads, changes and writes the history store kept as JSON in one file. Every changing HistoryFile
 * method goes through `update`, which creates the folder, takes a lock file beside the history and
 * loads the current store. If the file can't be read, `update` first renames it aside; it then
 * applies the caller's change and writes the result atomically, logging any failure. Reading is
 * strict: a misfit in any member fails the whole store, and `read` then returns an empty store.
 * The free functions at the end build a fresh HistoryFile at the user's path for each call.
 */
#include "services/history/history.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <spdlog/spdlog.h>

#include "support/files.hpp"
#include "support/json.hpp"

namespace qor::history {

namespace fs = std::filesystem;
using support::Json;
using support::OrderedJson;

namespace {

std::expected<Entry, std::string> entry_from_json(const Json& j) {
  if (!j.is_object()) return std::unexpected("a followed value must be an object");
  Entry entry;
  // "value" is checked before "key", so an object lacking both reports "value"; members other than
  // these two are ignored.
  for (auto [key, out] : {std::pair{"value", &entry.value}, std::pair{"key", &entry.key}}) {
    auto it = j.find(key);
    if (it == j.end()) return std::unexpected(std::string("a followed value lacks \"") + key + "\"");
    if (!it->is_string())
      return std::unexpected(std::string("a followed value's \"") + key + "\" is not a string");
    *out = it->get<std::string>();
  }
  return entry;
}

// Reads an object of arrays keyed by customer id, each element through `one`.
template <class T, class ReadOne>
std::expected<std::map<std::string, std::vector<T>>, std::string> read_lists(const Json& j,
                                                                             const char* member,
                                                                             ReadOne one) {
  // The map's ids are the object's keys. One bad element fails the whole read, with the error from
  // `one` passed on unchanged.
  if (!j.is_object()) return std::unexpected(std::string("\"") + member + "\" is not an object");
  std::map<std::string, std::vector<T>> out;
  for (const auto& [id, list] : j.items()) {
    if (!list.is_array())
      return std::unexpected(std::string("\"") + member + "\" of " + id + " is not an array");
    std::vector<T> items;
    items.reserve(list.size());
    for (const Json& element : list) {
      auto item = one(element);
      if (!item) return std::unexpected(item.error());
      items.push_back(std::move(*item));
    }
    // An id whose array is empty is kept, with an empty list.
    out.emplace(id, std::move(items));
  }
  return out;
}

// Each set must hold at least two workspaces, no customer id twice, and an id set differing from
// every earlier set's; `seen` holds the sorted ids of the sets read so far. For example, [A,B]
// followed by [B,A] fails, because both sort to {A,B}.
std::expected<std::vector<std::vector<az::Workspace>>, std::string> recent_sets_from_json(const Json& j) {
  if (!j.is_array()) return std::unexpected("\"recent_sets\" is not an array");
  std::vector<std::vector<az::Workspace>> sets;
  std::vector<std::vector<std::string>> seen;
  for (const Json& list : j) {
    if (!list.is_array()) return std::unexpected("a recent set is not an array");
    std::vector<az::Workspace> set;
    for (const Json& element : list) {
      if (!element.is_object()) return std::unexpected("a workspace of a recent set is not an object");
      auto workspace = az::workspace_from_json(element);
      if (!workspace) return std::unexpected(workspace.error());
      set.push_back(std::move(*workspace));
    }
    auto identity = set_identity(set);
    if (identity.size() < 2) return std::unexpected("a recent set has fewer than two workspaces");
    // `identity` is sorted, so a repeated id sits next to its twin: {A,A,B} is caught here.
    if (std::adjacent_find(identity.begin(), identity.end()) != identity.end())
      return std::unexpected("a recent set names a workspace twice");
    if (std::find(seen.begin(), seen.end(), identity) != seen.end())
      return std::unexpected("two recent sets hold the same workspaces");
    seen.push_back(std::move(identity));
    sets.push_back(std::move(set));
  }
  return sets;
}

// Every member is optional and a missing one keeps its empty default; unknown top-level members
// are ignored. A member that is present must fit completely or the whole store fails.
std::expected<Store, std::string> store_from_json(const Json& j) {
  if (!j.is_object()) return std::unexpected("the history is not a JSON object");
  Store store;
  if (auto it = j.find("workspaces"); it != j.end()) {
    auto lists = read_lists<Entry>(*it, "workspaces", entry_from_json);
    if (!lists) return std::unexpected(lists.error());
    store.workspaces = std::move(*lists);
  }
  if (auto it = j.find("recent_workspaces"); it != j.end()) {
    if (!it->is_array()) return std::unexpected("\"recent_workspaces\" is not an array");
    for (const Json& element : *it) {
      if (!element.is_object()) return std::unexpected("a recent workspace is not an object");
      auto workspace = az::workspace_from_json(element);
      if (!workspace) return std::unexpected(workspace.error());
      store.recent_workspaces.push_back(std::move(*workspace));
    }
  }
  if (auto it = j.find("recent_sets"); it != j.end()) {
    auto sets = recent_sets_from_json(*it);
    if (!sets) return std::unexpected(sets.error());
    store.recent_sets = std::move(*sets);
  }
  if (auto it = j.find("error_rules"); it != j.end()) {
    auto lists = read_lists<trace::ErrorRule>(*it, "error_rules", trace::error_rule_from_json);
    if (!lists) return std::unexpected(lists.error());
    store.error_rules = std::move(*lists);
  }
  if (auto it = j.find("redacted_fields"); it != j.end()) {
    auto lists = read_lists<std::string>(*it, "redacted_fields", [](const Json& e) -> std::expected<std::string, std::string> {
      if (!e.is_string()) return std::unexpected("a redacted field is not a string");
      return e.get<std::string>();
    });
    if (!lists) return std::unexpected(lists.error());
    store.redacted_fields = std::move(*lists);
  }
  return store;
}

// True for empty text or text of only spaces, tabs, CR and LF, so a blank file counts as no
// history rather than as unreadable.
bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Appends to the whole file name rather than replacing the extension: history.json with ".lock"
// becomes history.json.lock.
fs::path sibling(const fs::path& file, std::string_view suffix) {
  fs::path out = file;
  out += suffix;
  return out;
}

// Moves unreadable content out of the way so the next write can't destroy it. Returns false
// when it could not be moved.
bool set_aside(const fs::path& file) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  const fs::path base = sibling(file, ".unreadable-" + std::to_string(seconds));
  fs::path target = base;
  std::error_code ec;
  // Writers hold the lock, so nobody else picks the same name between the test and the rename.
  for (int n = 2; fs::exists(fs::symlink_status(target, ec)); ++n) {
    target = sibling(base, "-" + std::to_string(n));
  }
  fs::rename(file, target, ec);
  return !ec;
}

// The store to build on for a write. `ok` turns false when the file holds content we can't
// read and could not move aside; the caller must then leave the file alone.
Store load_for_update(const fs::path& file, bool& ok) {
  // A missing file, or one whose status can't be read, gives an empty store with `ok` true.
  ok = true;
  std::error_code ec;
  const auto status = fs::symlink_status(file, ec);
  if (ec || status.type() == fs::file_type::not_found) return {};
  auto text = support::read_file(file);
  if (text) {
    if (blank(*text)) return {};  // nothing worth keeping
    if (auto parsed = store_from_text(*text)) return std::move(*parsed);
  }
  // When the rename fails but the file has vanished meanwhile, there is nothing left to destroy,
  // so the write may go ahead.
  ok = set_aside(file) || fs::symlink_status(file, ec).type() == fs::file_type::not_found;
  return {};
}

template <class Change>
void update(const fs::path& file, Change&& change) {
  std::error_code ec;
  // A failure to create the folder is ignored here; the write that follows fails and logs its
  // reason.
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  // Held across read, change and write. If the lock can't be had (read-only directory) we
  // go on: the write will most likely fail too, and that is ignored.
  support::FileLock lock(sibling(file, ".lock"));
  bool ok = true;
  Store store = load_for_update(file, ok);
  // The change runs before the `ok` check, so a caller's lambda still fills the list it returns
  // even when nothing is written.
  change(store);
  if (!ok) {
    spdlog::warn("the history could not be saved — {} holds content that could not be moved aside",
                 file.string());
    return;
  }
  // The caller goes on with the list it changed; the reason goes to the log.
  if (auto written = support::write_atomic(file, store_to_text(store)); !written)
    spdlog::warn("the history could not be saved — {}", written.error());
}

}  // namespace

std::string store_to_text(const Store& store) {
  // OrderedJson keeps insertion order, so the members come out in the order they are assigned
  // below, not the order they are built. The std::map sources put the ids in byte order.
  OrderedJson doc = OrderedJson::object();
  OrderedJson workspaces = OrderedJson::object();
  for (const auto& [id, entries] : store.workspaces) {
    OrderedJson list = OrderedJson::array();
    for (const Entry& entry : entries) {
      OrderedJson e = OrderedJson::object();
      e["value"] = entry.value;
      e["key"] = entry.key;
      list.push_back(std::move(e));
    }
    workspaces[id] = std::move(list);
  }
  OrderedJson recent = OrderedJson::array();
  for (const az::Workspace& w : store.recent_workspaces) recent.push_back(az::workspace_to_json(w));
  OrderedJson rules = OrderedJson::object();
  for (const auto& [id, list] : store.error_rules) {
    OrderedJson out = OrderedJson::array();
    for (const trace::ErrorRule& rule : list) out.push_back(trace::error_rule_to_json(rule));
    rules[id] = std::move(out);
  }
  doc["workspaces"] = std::move(workspaces);
  doc["recent_workspaces"] = std::move(recent);
  // "workspaces", "recent_workspaces" and "error_rules" are always written, even when empty; this
  // member and "redacted_fields" appear only when non-empty.
  if (!store.recent_sets.empty()) {
    OrderedJson sets = OrderedJson::array();
    for (const auto& set : store.recent_sets) {
      OrderedJson list = OrderedJson::array();
      for (const az::Workspace& w : set) list.push_back(az::workspace_to_json(w));
      sets.push_back(std::move(list));
    }
    doc["recent_sets"] = std::move(sets);
  }
  doc["error_rules"] = std::move(rules);
  if (!store.redacted_fields.empty()) {
    OrderedJson redacted = OrderedJson::object();
    for (const auto& [id, list] : store.redacted_fields) redacted[id] = list;
    doc["redacted_fields"] = std::move(redacted);
  }
  return support::dump_pretty(doc);
}

std::expected<Store, std::string> store_from_text(std::string_view text) {
  auto parsed = support::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error());
  // Parse errors are passed on as given; JSON exceptions thrown during conversion become an error
  // message instead of escaping.
  try {
    return store_from_json(*parsed);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string("the history could not be read — ") + e.what());
  }
}

// A missing or malformed file yields an empty store; unlike `update`, this neither renames the
// file aside nor logs.
Store HistoryFile::read() const {
  // Writers replace the file atomically, so a reader needs no lock.
  auto text = support::read_file(path);
  if (!text) return {};
  auto store = store_from_text(*text);
  return store ? std::move(*store) : Store{};
}

void HistoryFile::write(const Store& store) const {
  // A full replacement still goes through `update`, so it takes the lock and first renames an
  // unreadable file aside.
  update(path, [&](Store& s) { s = store; });
}

// Workspaces are matched by customer id and the newest is moved to the front. With [A,B,C,D,E],
// recording F gives [F,A,B,C,D] and recording C gives [C,A,B,D,E].
std::vector<az::Workspace> HistoryFile::record_workspace(const az::Workspace& workspace) const {
  std::vector<az::Workspace> out;
  update(path, [&](Store& s) {
    auto& recent = s.recent_workspaces;
    std::erase_if(recent, [&](const az::Workspace& w) { return w.customer_id == workspace.customer_id; });
    recent.insert(recent.begin(), workspace);
    if (recent.size() > kMaxRecentWorkspaces) recent.resize(kMaxRecentWorkspaces);
    out = recent;
  });
  return out;
}

// An unknown id leaves the list unchanged, but the file is still rewritten.
std::vector<az::Workspace> HistoryFile::forget_workspace(const std::string& customer_id) const {
  std::vector<az::Workspace> out;
  update(path, [&](Store& s) {
    std::erase_if(s.recent_workspaces,
                  [&](const az::Workspace& w) { return w.customer_id == customer_id; });
    out = s.recent_workspaces;
  });
  return out;
}

std::vector<std::vector<az::Workspace>> HistoryFile::record_set(std::vector<az::Workspace> workspaces) const {
  std::vector<az::Workspace> set;
  // Repeats are dropped and the first occurrence keeps its place: [A,B,A] becomes [A,B].
  for (az::Workspace& w : workspaces) {
    const bool listed = std::any_of(set.begin(), set.end(),
                                    [&](const az::Workspace& o) { return o.customer_id == w.customer_id; });
    if (!listed) set.push_back(std::move(w));
  }
  std::vector<std::vector<az::Workspace>> out;
  if (set.size() < 2) {
    // No set to remember; the caller still gets the list as it is.
    return read().recent_sets;
  }
  const auto identity = set_identity(set);
  update(path, [&](Store& s) {
    auto& sets = s.recent_sets;
    // Sets are compared by sorted ids, so recording [B,A] removes a stored [A,B] and puts [B,A] at
    // the front in its new order.
    std::erase_if(sets, [&](const auto& other) { return set_identity(other) == identity; });
    sets.insert(sets.begin(), set);
    if (sets.size() > kMaxRecentSets) sets.resize(kMaxRecentSets);
    out = sets;
  });
  return out;
}

std::vector<std::vector<az::Workspace>> HistoryFile::forget_set(std::vector<std::string> customer_ids) const {
  // Sorting and dropping repeats gives the same form as `set_identity`: [B,A,A] becomes [A,B] and
  // matches a stored [A,B] or [B,A].
  std::sort(customer_ids.begin(), customer_ids.end());
  customer_ids.erase(std::unique(customer_ids.begin(), customer_ids.end()), customer_ids.end());
  std::vector<std::vector<az::Workspace>> out;
  update(path, [&](Store& s) {
    std::erase_if(s.recent_sets, [&](const auto& set) { return set_identity(set) == customer_ids; });
    out = s.recent_sets;
  });
  return out;
}

std::vector<Entry> HistoryFile::record(const std::string& customer_id, const Entry& entry) const {
  std::vector<Entry> out;
  update(path, [&](Store& s) {
    // operator[] creates an empty list for a new customer id.
    auto& list = s.workspaces[customer_id];
    // Only the value counts: following it again under another key replaces the older entry.
    std::erase_if(list, [&](const Entry& e) { return e.value == entry.value; });
    // With [4,3,2,1,0] stored, recording 5 gives [5,4,3,2,1]; recording 2 instead gives
    // [2,4,3,1,0].
    list.insert(list.begin(), entry);
    if (list.size() > kMaxEntries) list.resize(kMaxEntries);
    out = list;
  });
  return out;
}

std::vector<Entry> HistoryFile::clear(const std::string& customer_id) const {
  update(path, [&](Store& s) { s.workspaces.erase(customer_id); });
  // The customer's list is now empty, so an empty list is what the caller gets.
  return {};
}

void HistoryFile::save_rules(const std::string& customer_id,
                             const std::vector<trace::ErrorRule>& rules) const {
  update(path, [&](Store& s) {
    // An empty rule list removes the id rather than storing an empty array for it.
    if (rules.empty()) {
      s.error_rules.erase(customer_id);
    } else {
      s.error_rules[customer_id] = rules;
    }
  });
}

std::vector<std::string> HistoryFile::save_redacted(const std::string& customer_id,
                                                   std::vector<std::string> fields) const {
  std::sort(fields.begin(), fields.end());
  fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
  update(path, [&](Store& s) {
    if (fields.empty()) {
      s.redacted_fields.erase(customer_id);
    } else {
      s.redacted_fields[customer_id] = fields;
    }
  });
  // The sorted, deduplicated list is returned even when the write fails.
  return fields;
}

// Repeats are kept, which is how `recent_sets_from_json` detects a workspace listed twice in a
// set.
std::vector<std::string> set_identity(const std::vector<az::Workspace>& workspaces) {
  std::vector<std::string> ids;
  ids.reserve(workspaces.size());
  for (const az::Workspace& w : workspaces) ids.push_back(w.customer_id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

fs::path path() { return support::config_dir() / support::kAppFolder / "history.json"; }

// Each call builds a new HistoryFile; nothing is kept in memory between calls.
Store read() { return HistoryFile{path()}.read(); }
void write(const Store& store) { HistoryFile{path()}.write(store); }
std::vector<az::Workspace> record_workspace(const az::Workspace& workspace) {
  return HistoryFile{path()}.record_workspace(workspace);
}
std::vector<az::Workspace> forget_workspace(const std::string& customer_id) {
  return HistoryFile{path()}.forget_workspace(customer_id);
}
std::vector<std::vector<az::Workspace>> record_set(std::vector<az::Workspace> workspaces) {
  return HistoryFile{path()}.record_set(std::move(workspaces));
}
std::vector<std::vector<az::Workspace>> forget_set(std::vector<std::string> customer_ids) {
  return HistoryFile{path()}.forget_set(std::move(customer_ids));
}
std::vector<Entry> record(const std::string& customer_id, const Entry& entry) {
  return HistoryFile{path()}.record(customer_id, entry);
}
std::vector<Entry> clear(const std::string& customer_id) { return HistoryFile{path()}.clear(customer_id); }
void save_rules(const std::string& customer_id, const std::vector<trace::ErrorRule>& rules) {
  HistoryFile{path()}.save_rules(customer_id, rules);
}

std::vector<std::string> save_redacted(const std::string& customer_id, std::vector<std::string> fields) {
  return HistoryFile{path()}.save_redacted(customer_id, std::move(fields));
}

}  // namespace qor::history
