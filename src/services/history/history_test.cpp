/*
 * Tests the history store at two levels: the text form written by store_to_text and read back by
 * store_from_text, and the HistoryFile operations that read the JSON file, change one member and
 * write it back. The format tests pin exact bytes and member order, and list which inputs make a
 * whole read fail. The operation tests use a fixture whose file sits in a fresh temporary
 * directory that does not exist yet. They check move-to-front lists capped at five, removal of
 * emptied members, setting aside unreadable files, failed writes, environment-based paths and
 * concurrent writers. Later sections cover redacted fields and recent sets of workspaces.
 */
#include "services/history/history.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace qor::history {
namespace {

namespace fs = std::filesystem;
using az::Workspace;
using trace::ErrorRule;

// Every field of the Workspace comes from the one id, so ws("3") has customer id "3". Two results
// compare equal only when their ids match, and forget_workspace("3") or forget_set can name them
// by that id.
Workspace ws(const std::string& id) { return {"ws-" + id, "rg-" + id, id, "sub-" + id}; }

// Reads the file as raw bytes so comparisons see the exact text written, line breaks and escapes
// included.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Writes the text verbatim and replaces any file already there. Tests use it to plant bare or
// broken files, and they create the parent folder first when it may be missing.
void put(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Only the top level of `dir` is scanned. The name prefix is how the tests count files that a
// write moved out of the way rather than overwrote.
std::vector<fs::path> set_aside_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with("history.json.unreadable-")) out.push_back(e.path());
  }
  return out;
}

// Members are initialised in declaration order, so `dir_` can use `temp_` and `file_` can use
// `dir_`. The "cfg/qor-analytics" folders do not exist at the start, so the first write must
// create them.
class HistoryFileTest : public ::testing::Test {
 protected:
  qor::testing::TempDir temp_;
  const fs::path dir_ = temp_.path();
  HistoryFile file_{dir_ / "cfg" / "qor-analytics" / "history.json"};
};

// ---- file format -------------------------------------------------------------------------

TEST(StoreText, EmptyStoreHasAllThreeMembers) {
  // Even an empty store writes all three members, indented by two spaces and with no final line
  // break.
  EXPECT_EQ(store_to_text(Store{}),
            "{\n  \"workspaces\": {},\n  \"recent_workspaces\": [],\n  \"error_rules\": {}\n}");
}

// Workspace ids come out in byte order, so "B" (0x42) precedes "a" (0x61). Entries keep their list
// order, the quote is escaped and non-ASCII text stays raw UTF-8.
TEST(StoreText, WritesFixedOrderAndByteOrderedIds) {
  Store store;
  store.workspaces["a"] = {{"abc", "traceId"}};
  store.workspaces["B"] = {{"x\"y", "k"}, {"ß→", "k2"}};
  store.recent_workspaces = {{"prod", "rg", "B", "s1"}};
  store.error_rules["a"] = {{"properties.statuscode", "", "503"}};
  const char* kExpected = R"({
  "workspaces": {
    "B": [
      {
        "value": "x\"y",
        "key": "k"
      },
      {
        "value": "ß→",
        "key": "k2"
      }
    ],
    "a": [
      {
        "value": "abc",
        "key": "traceId"
      }
    ]
  },
  "recent_workspaces": [
    {
      "name": "prod",
      "resourceGroup": "rg",
      "customerId": "B",
      "subscription_id": "s1"
    }
  ],
  "error_rules": {
    "a": [
      {
        "field": "properties.statuscode",
        "display": "",
        "value": "503"
      }
    ]
  }
})";
  EXPECT_EQ(store_to_text(store), kExpected);
  // Reading the expected text gives back the same store, so the format round-trips.
  EXPECT_EQ(store_from_text(kExpected), store);
}

TEST(StoreText, ReadingRules) {
  struct Case {
    const char* name;
    const char* text;
    bool readable;
  };
  // Missing members and unknown members are tolerated. A wrong type, a missing required member, a
  // repeated member, text after the object or invalid JSON makes the whole read fail instead of
  // dropping only the bad part.
  const Case kCases[] = {
      {"only braces", "{}", true},
      {"surrounding white space", " \n{}\n\t ", true},
      {"unknown members ignored",
       R"({"other":[1],"workspaces":{"a":[{"value":"v","key":"k","x":1}]},
           "recent_workspaces":[{"name":"n","resourceGroup":"r","customerId":"c","more":true}]})",
       true},
      {"rule without display", R"({"error_rules":{"a":[{"field":"f","value":"v"}]}})", true},
      {"empty lists kept", R"({"workspaces":{"a":[]},"error_rules":{"b":[]}})", true},
      {"entry lacks key", R"({"workspaces":{"a":[{"value":"v","key":"k"},{"value":"w"}]}})", false},
      {"entry lacks value", R"({"workspaces":{"a":[{"key":"k"}]}})", false},
      {"entry value not text", R"({"workspaces":{"a":[{"value":1,"key":"k"}]}})", false},
      {"entry not an object", R"({"workspaces":{"a":["v"]}})", false},
      {"workspaces not an object", R"({"workspaces":[]})", false},
      {"list not an array", R"({"workspaces":{"a":{}}})", false},
      {"null member", R"({"workspaces":null})", false},
      {"recent not an array", R"({"recent_workspaces":{}})", false},
      {"workspace lacks customerId", R"({"recent_workspaces":[{"name":"n","resourceGroup":"r"}]})",
       false},
      {"rule lacks value", R"({"error_rules":{"a":[{"field":"f","display":"d"}]}})", false},
      {"repeated top-level member", R"({"workspaces":{},"workspaces":{}})", false},
      {"repeated member in entry", R"({"workspaces":{"a":[{"value":"v","key":"k","key":"j"}]}})",
       false},
      {"repeated member in rule",
       R"({"error_rules":{"a":[{"field":"f","value":"v","value":"w"}]}})", false},
      {"text after the object", "{} {}", false},
      {"top level not an object", "[]", false},
      {"invalid JSON", "{\"workspaces\":", false},
      {"empty text", "", false},
  };
  for (const Case& c : kCases) {
    // The case name is streamed into the failure message so a failing row can be identified.
    EXPECT_EQ(store_from_text(c.text).has_value(), c.readable) << c.name;
  }
}

// The input lists its members in reverse order to show that order is irrelevant when reading.
TEST(StoreText, ReadsWhatItUnderstands) {
  auto store = store_from_text(
      R"({"error_rules":{"a":[{"field":"f","value":"v"}]},
          "recent_workspaces":[{"name":"n","resourceGroup":"r","customerId":"c"}],
          "workspaces":{"a":[{"key":"k","value":"v"}]}})");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->workspaces.at("a"), (std::vector<Entry>{{"v", "k"}}));
  // A workspace without "subscription_id" reads with an empty fourth field, and a rule without
  // "display" reads with an empty display.
  EXPECT_EQ(store->recent_workspaces, (std::vector<Workspace>{{"n", "r", "c", ""}}));
  EXPECT_EQ(store->error_rules.at("a"), (std::vector<ErrorRule>{{"f", "", "v"}}));
}

// ---- operations --------------------------------------------------------------------------

TEST_F(HistoryFileTest, MissingFileReadsEmptyAndFirstWriteCreatesDirectories) {
  // A missing file reads as an empty store. The write must create both missing parent folders
  // before the file.
  EXPECT_EQ(file_.read(), Store{});
  file_.write(Store{});
  EXPECT_EQ(slurp(file_.path), store_to_text(Store{}));
}

TEST_F(HistoryFileTest, RecordWorkspaceMovesToFrontAndKeepsFive) {
  // After recording 1, 2 and 3 the list is 3, 2, 1.
  for (const char* id : {"1", "2", "3"}) file_.record_workspace(ws(id));
  // "1" is third: it comes to the front, the length stays.
  auto recent = file_.record_workspace(ws("1"));
  EXPECT_EQ(recent, (std::vector<Workspace>{ws("1"), ws("3"), ws("2")}));

  // The list becomes 5, 4, 1, 3, 2, which is full at five, so the next new id pushes out "2".
  for (const char* id : {"4", "5"}) file_.record_workspace(ws(id));
  recent = file_.record_workspace(ws("6"));  // a sixth distinct one drops the oldest ("2")
  EXPECT_EQ(recent, (std::vector<Workspace>{ws("6"), ws("5"), ws("4"), ws("1"), ws("3")}));
  // The returned list is exactly what was saved.
  EXPECT_EQ(file_.read().recent_workspaces, recent);

  // Same customer id, new details: the newer record replaces the older.
  Workspace renamed = ws("3");
  renamed.name = "renamed";
  // The list was 6, 5, 4, 1, 3. The old "3" is removed and the renamed one goes in front, keeping
  // five.
  recent = file_.record_workspace(renamed);
  EXPECT_EQ(recent, (std::vector<Workspace>{renamed, ws("6"), ws("5"), ws("4"), ws("1")}));
}

TEST_F(HistoryFileTest, ForgetWorkspace) {
  for (const char* id : {"1", "2"}) file_.record_workspace(ws(id));
  // Removal is by customer id. An unknown id leaves the list as it was and returns it.
  EXPECT_EQ(file_.forget_workspace("1"), (std::vector<Workspace>{ws("2")}));
  EXPECT_EQ(file_.forget_workspace("unknown"), (std::vector<Workspace>{ws("2")}));
  EXPECT_EQ(file_.read().recent_workspaces, (std::vector<Workspace>{ws("2")}));

  // An unknown id on a missing file still writes the file.
  HistoryFile other{dir_ / "other.json"};
  // It returns an empty list and still creates the file with the empty-store text.
  EXPECT_TRUE(other.forget_workspace("x").empty());
  EXPECT_EQ(slurp(other.path), store_to_text(Store{}));
}

TEST_F(HistoryFileTest, RecordReplacesSameValueAndKeepsFive) {
  // After "abc" and "def" the list is def, abc. Recording "abc" again with a new key removes the
  // older "abc" and puts the new entry first.
  file_.record("W", {"abc", "operation_Id"});
  file_.record("W", {"def", "operation_Id"});
  auto list = file_.record("W", {"abc", "traceId"});
  EXPECT_EQ(list, (std::vector<Entry>{{"abc", "traceId"}, {"def", "operation_Id"}}));

  // Exact comparison: a value differing only in case is another value.
  list = file_.record("W", {"ABC", "traceId"});
  // The list now holds ABC, abc and def.
  EXPECT_EQ(list.size(), 3u);

  // Three more values make six, so the oldest ("def") is dropped. The list is 3, 2, 1, ABC, abc.
  for (const char* v : {"1", "2", "3"}) list = file_.record("W", {v, "k"});
  EXPECT_EQ(list, (std::vector<Entry>{{"3", "k"}, {"2", "k"}, {"1", "k"}, {"ABC", "traceId"},
                                      {"abc", "traceId"}}));
  EXPECT_EQ(file_.read().workspaces.at("W"), list);

  // Other workspaces are untouched.
  EXPECT_EQ(file_.record("other", {"x", "k"}), (std::vector<Entry>{{"x", "k"}}));
  EXPECT_EQ(file_.read().workspaces.at("W"), list);
}

TEST_F(HistoryFileTest, ClearRemovesTheWorkspaceMember) {
  file_.record("a", {"v", "k"});
  file_.record("b", {"v", "k"});
  // Clearing returns an empty list whether or not the id was present. The member for "a" is
  // deleted outright, not left as an empty list.
  EXPECT_TRUE(file_.clear("a").empty());
  EXPECT_TRUE(file_.clear("never").empty());
  Store store = file_.read();
  EXPECT_FALSE(store.workspaces.contains("a"));
  EXPECT_TRUE(store.workspaces.contains("b"));
}

TEST_F(HistoryFileTest, SaveRulesReplacesAndEmptyRemoves) {
  const std::vector<ErrorRule> first{{"resultcode", "", "500"}, {"level", "Level", "Error"}};
  const std::vector<ErrorRule> second{{"level", "Level", "Error"}};
  // Saving replaces the whole list for that workspace; it never merges with the old one.
  file_.save_rules("a", first);
  file_.save_rules("b", first);
  EXPECT_EQ(file_.read().error_rules.at("a"), first);
  file_.save_rules("a", second);
  EXPECT_EQ(file_.read().error_rules.at("a"), second);

  // An empty list deletes the member, so even the bytes of the file no longer contain "a". The
  // rules of "b" are left as they were.
  file_.save_rules("a", {});
  EXPECT_FALSE(file_.read().error_rules.contains("a"));
  EXPECT_EQ(slurp(file_.path).find("\"a\""), std::string::npos);
  EXPECT_EQ(file_.read().error_rules.at("b"), first);
}

// A bare "{}" is readable: it is not set aside, and the next write fills in all three members.
TEST_F(HistoryFileTest, BareObjectReadsEmptyAndNextWriteHasAllMembers) {
  fs::create_directories(file_.path.parent_path());
  put(file_.path, "{}");
  EXPECT_EQ(file_.read(), Store{});
  file_.record("a", {"v", "k"});
  EXPECT_EQ(slurp(file_.path),
            "{\n  \"workspaces\": {\n    \"a\": [\n      {\n        \"value\": \"v\",\n"
            "        \"key\": \"k\"\n      }\n    ]\n  },\n  \"recent_workspaces\": [],\n"
            "  \"error_rules\": {}\n}");
  EXPECT_TRUE(set_aside_files(file_.path.parent_path()).empty());
}

// An unreadable file is left alone by reads. The next write renames it aside with its bytes
// intact, then writes a fresh store that starts from empty.
TEST_F(HistoryFileTest, UnreadableFileIsSetAsideNotDestroyed) {
  const fs::path folder = file_.path.parent_path();
  fs::create_directories(folder);
  const std::string kBroken = R"({"workspaces":{"a":[{"value":"lost?"}]}})";  // entry lacks "key"
  put(file_.path, kBroken);

  // Reading touches nothing.
  EXPECT_EQ(file_.read(), Store{});
  EXPECT_EQ(slurp(file_.path), kBroken);
  EXPECT_TRUE(set_aside_files(folder).empty());

  // Nothing from the broken file survives in the new store, so the list holds only the new entry.
  EXPECT_EQ(file_.record("b", {"v", "k"}), (std::vector<Entry>{{"v", "k"}}));
  auto aside = set_aside_files(folder);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(slurp(aside[0]), kBroken);
  Store store = file_.read();
  EXPECT_EQ(store.workspaces.size(), 1u);

  // A second broken file within the same second must not overwrite the first one set aside.
  put(file_.path, "not json");
  // Directory order is unspecified, so the two set-aside contents are sorted before they are
  // compared.
  file_.write(Store{});
  aside = set_aside_files(folder);
  ASSERT_EQ(aside.size(), 2u);
  std::vector<std::string> contents{slurp(aside[0]), slurp(aside[1])};
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"not json", kBroken}));
  EXPECT_EQ(slurp(file_.path), store_to_text(Store{}));
}

// A regular file sits where a folder is needed, so the folders cannot be created and every write
// fails. The operations still return the list they computed in memory and do not throw.
TEST_F(HistoryFileTest, FailedWritesStillReturnTheList) {
  put(dir_ / "blocker", "a file where the directory should be");
  HistoryFile blocked{dir_ / "blocker" / "qor-analytics" / "history.json"};
  EXPECT_EQ(blocked.record_workspace(ws("1")), (std::vector<Workspace>{ws("1")}));
  EXPECT_EQ(blocked.record("a", {"v", "k"}), (std::vector<Entry>{{"v", "k"}}));
  blocked.save_rules("a", {{"f", "", "v"}});
  // Nothing reached disk, so reading the unreachable path gives an empty store.
  EXPECT_EQ(blocked.read(), Store{});
}

TEST_F(HistoryFileTest, PlainFunctionsUseTheConfigDirectory) {
  // The free functions take their path from XDG_CONFIG_HOME. The ScopedEnv sets it only for the
  // length of this test.
  qor::testing::ScopedEnv xdg("XDG_CONFIG_HOME", (dir_ / "xdg").string());

  EXPECT_EQ(path(), dir_ / "xdg" / "qor-analytics" / "history.json");
  record_workspace(ws("1"));
  record("1", {"v", "k"});
  save_rules("1", {{"f", "", "v"}});
  Store store = read();
  EXPECT_EQ(store.recent_workspaces, (std::vector<Workspace>{ws("1")}));
  EXPECT_TRUE(fs::exists(dir_ / "xdg" / "qor-analytics" / "history.json"));
  // Workspace "1" had a single entry, so clearing it returns an empty list. Forgetting "1" empties
  // the recent list.
  EXPECT_TRUE(clear("1").empty());
  EXPECT_TRUE(forget_workspace("1").empty());
  write(Store{});
  EXPECT_EQ(read(), Store{});

}

// Two processes record distinct values at once; every update must survive and every state of
// the file a reader can see must parse.
TEST_F(HistoryFileTest, ConcurrentProcessesLoseNothing) {
  // Each child records 60 distinct ids, so 120 ids must survive in total. Running the same steps
  // in two processes at once exposes any read-modify-write race.
  constexpr int kRounds = 60;
  const char* kWriters[] = {"p", "q"};
  std::vector<pid_t> children;
  for (const char* who : kWriters) {
    // After fork each child has its own copy of the fixture but the same file path. `_exit` ends
    // the child without running destructors or exit handlers, so it never returns into the test
    // framework.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      try {
        for (int i = 0; i < kRounds; ++i) {
          const std::string id = std::string(who) + "-" + std::to_string(i);
          // Each id is new, so its list must hold exactly one entry. Any other size means another
          // process's update was mixed in, and status 1 reports it.
          if (file_.record(id, {"v" + std::to_string(i), "k"}).size() != 1) status = 1;
          file_.save_rules(id, {{"f", "", id}});
          file_.record_workspace(ws(id));
        }
      } catch (...) {
        status = 2;
      }
      _exit(status);
    }
    children.push_back(pid);
  }

  // Meanwhile, read the file as the writers replace it.
  int reads = 0, bad_reads = 0;
  std::vector<int> statuses;
  for (pid_t pid : children) {
    while (true) {
      int status = 0;
      // WNOHANG polls without blocking, so the parent keeps reading the file between polls until
      // this child ends.
      pid_t done = waitpid(pid, &status, WNOHANG);
      ASSERT_GE(done, 0);
      if (done == pid) {
        statuses.push_back(status);
        break;
      }
      // The file may not exist before the first write, and such attempts are not counted.
      std::ifstream in(file_.path, std::ios::binary);
      if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        ++reads;
        // Any partial or torn state a reader could observe would fail to parse here.
        if (!store_from_text(text.str())) ++bad_reads;
      }
    }
  }
  for (int status : statuses) {
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(bad_reads, 0) << "of " << reads << " reads";

  Store store = file_.read();
  // A lost update would leave fewer than 2 × 60 = 120 members in either map.
  EXPECT_EQ(store.workspaces.size(), 2u * kRounds);
  EXPECT_EQ(store.error_rules.size(), 2u * kRounds);
  for (const char* who : kWriters) {
    for (int i = 0; i < kRounds; ++i) {
      const std::string id = std::string(who) + "-" + std::to_string(i);
      ASSERT_TRUE(store.workspaces.contains(id)) << id;
      EXPECT_EQ(store.workspaces.at(id), (std::vector<Entry>{{"v" + std::to_string(i), "k"}}));
      ASSERT_TRUE(store.error_rules.contains(id)) << id;
    }
  }
  // Even after 120 workspaces were recorded, the recent list stays at its cap.
  EXPECT_EQ(store.recent_workspaces.size(), kMaxRecentWorkspaces);
  // Neither writer ever found the file unreadable, so nothing was set aside.
  EXPECT_TRUE(set_aside_files(file_.path.parent_path()).empty());
}

}  // namespace
}  // namespace qor::history

namespace qor::history {
namespace {

TEST_F(HistoryFileTest, RedactedFieldsPerWorkspaceSortedAndForgotten) {
  file_.record("A", {"v", "k"});
  // The saved list is sorted and has duplicates removed: {"user.id", "client_ip", "user.id"}
  // becomes {"client_ip", "user.id"}.
  EXPECT_EQ(file_.save_redacted("A", {"user.id", "client_ip", "user.id"}),
            (std::vector<std::string>{"client_ip", "user.id"}));
  file_.save_redacted("B", {"x"});
  const Store store = file_.read();
  EXPECT_EQ(store.redacted_fields.at("A"), (std::vector<std::string>{"client_ip", "user.id"}));
  EXPECT_EQ(store.redacted_fields.at("B"), (std::vector<std::string>{"x"}));
  EXPECT_EQ(store.workspaces.at("A"), (std::vector<Entry>{{"v", "k"}}));  // the rest stays
  // An empty list removes the workspace's member and returns empty.
  EXPECT_TRUE(file_.save_redacted("A", {}).empty());
  EXPECT_FALSE(file_.read().redacted_fields.contains("A"));
  // With none left the file is written as before there were any.
  file_.save_redacted("B", {});
  EXPECT_EQ(slurp(file_.path).find("redacted_fields"), std::string::npos);
}

// A missing member reads as no redacted fields, but a mistyped one fails the whole read.
TEST(StoreText, RedactedFieldsOldAndBrokenFiles) {
  // A file written before redaction existed reads with none.
  auto old = store_from_text(R"({"workspaces":{},"recent_workspaces":[],"error_rules":{}})");
  ASSERT_TRUE(old);
  EXPECT_TRUE(old->redacted_fields.empty());
  // A list that is not a list of strings fails the read like any other misfit.
  for (const char* text : {R"({"redacted_fields":[]})", R"({"redacted_fields":{"a":"ip"}})",
                           R"({"redacted_fields":{"a":[1]}})"}) {
    EXPECT_FALSE(store_from_text(text)) << text;
  }
  Store store;
  store.redacted_fields["a"] = {"ip"};
  // A store with redacted fields round-trips through its text.
  EXPECT_EQ(store_from_text(store_to_text(store)), store);
}

// The bad list makes the whole file unreadable. The write sets the file aside and starts from an
// empty store before adding the new list.
TEST_F(HistoryFileTest, BrokenRedactedListIsSetAsideAndReplaced) {
  fs::create_directories(file_.path.parent_path());
  put(file_.path, R"({"redacted_fields":{"A":[{"oops":1}]}})");
  EXPECT_EQ(file_.read(), Store{});
  EXPECT_EQ(file_.save_redacted("A", {"ip"}), (std::vector<std::string>{"ip"}));
  EXPECT_EQ(file_.read().redacted_fields.at("A"), (std::vector<std::string>{"ip"}));
  EXPECT_EQ(set_aside_files(file_.path.parent_path()).size(), 1U);
}

}  // namespace
}  // namespace qor::history

namespace qor::history {
namespace {

using Set = std::vector<Workspace>;
using Sets = std::vector<Set>;

// The "recent_sets" member sits between "recent_workspaces" and "error_rules", and it is written
// only when the store has at least one set.
TEST(StoreText, RecentSetsAreWrittenAfterTheRecentWorkspacesOnlyWhenThereAreAny) {
  Store store;
  store.recent_workspaces = {{"shop", "rg-s", "S", "sub"}};
  store.recent_sets = {{{"shop", "rg-s", "S", "sub"}, {"pay", "rg-p", "P", ""}}};
  const char* kExpected = R"({
  "workspaces": {},
  "recent_workspaces": [
    {
      "name": "shop",
      "resourceGroup": "rg-s",
      "customerId": "S",
      "subscription_id": "sub"
    }
  ],
  "recent_sets": [
    [
      {
        "name": "shop",
        "resourceGroup": "rg-s",
        "customerId": "S",
        "subscription_id": "sub"
      },
      {
        "name": "pay",
        "resourceGroup": "rg-p",
        "customerId": "P",
        "subscription_id": ""
      }
    ]
  ],
  "error_rules": {}
})";
  EXPECT_EQ(store_to_text(store), kExpected);
  EXPECT_EQ(store_from_text(kExpected), store);

  // A file of the three members reads without sets and is written back byte for byte.
  const std::string kOld = store_to_text(Store{.workspaces = {{"a", {{"v", "k"}}}},
                                               .recent_workspaces = {{"n", "r", "c", "s"}},
                                               .recent_sets = {},
                                               .error_rules = {},
                                               .redacted_fields = {}});
  EXPECT_EQ(kOld.find("recent_sets"), std::string::npos);
  auto old = store_from_text(kOld);
  ASSERT_TRUE(old);
  EXPECT_TRUE(old->recent_sets.empty());
  EXPECT_EQ(store_to_text(*old), kOld);
}

TEST(StoreText, RecentSetsReadingRules) {
  const std::string a = R"({"name":"a","resourceGroup":"r","customerId":"A"})";
  const std::string b = R"({"name":"b","resourceGroup":"r","customerId":"B"})";
  const std::string c = R"({"name":"c","resourceGroup":"r","customerId":"C"})";
  struct Case {
    const char* name;
    std::string sets;
    bool readable;
  };
  // A set must hold at least two workspaces with no workspace repeated. Two sets of the same
  // workspaces count as the same set whatever their order, and that fails the read.
  const Case kCases[] = {
      {"empty list", "[]", true},
      {"two sets", "[[" + a + "," + b + "],[" + a + "," + b + "," + c + "]]", true},
      {"not an array", "{}", false},
      {"a set not an array", "[" + a + "]", false},
      {"a workspace not an object", "[[" + a + ",\"B\"]]", false},
      {"a workspace lacks customerId", R"([[{"name":"a","resourceGroup":"r"},)" + b + "]]", false},
      {"a repeated member in a workspace",
       R"([[{"name":"a","name":"x","resourceGroup":"r","customerId":"A"},)" + b + "]]", false},
      {"a set of one", "[[" + a + "]]", false},
      {"an empty set", "[[]]", false},
      {"a workspace twice in a set", "[[" + a + "," + a + "]]", false},
      {"the same set twice, in another order", "[[" + a + "," + b + "],[" + b + "," + a + "]]", false},
  };
  for (const Case& k : kCases) {
    // Each case is wrapped as the only member of an otherwise empty store.
    EXPECT_EQ(store_from_text(R"({"recent_sets":)" + k.sets + "}").has_value(), k.readable) << k.name;
  }
}

TEST_F(HistoryFileTest, RecordSetMovesToFrontReplacesTheSameWorkspacesAndKeepsFive) {
  file_.record_workspace(ws("1"));
  EXPECT_EQ(file_.record_set({ws("1"), ws("2")}), (Sets{{ws("1"), ws("2")}}));
  EXPECT_EQ(file_.record_set({ws("3"), ws("1"), ws("2")}), (Sets{{ws("3"), ws("1"), ws("2")}, {ws("1"), ws("2")}}));
  // The same workspaces in another order, with newer details: the newer set takes the front.
  Workspace renamed = ws("1");
  renamed.name = "renamed";
  // {2, renamed} has the same customer ids as {1, 2}, so it replaces that set and takes the front
  // with the newer details.
  EXPECT_EQ(file_.record_set({ws("2"), renamed}), (Sets{{ws("2"), renamed}, {ws("3"), ws("1"), ws("2")}}));
  // A workspace given twice counts once; fewer than two are no set.
  EXPECT_EQ(file_.record_set({ws("4"), ws("5"), ws("4")}).front(), (Set{ws("4"), ws("5")}));
  const Sets before = file_.read().recent_sets;
  // {6, 6} collapses to one workspace, which is no set. The call returns the stored sets and
  // changes nothing, and an empty call does the same.
  EXPECT_EQ(file_.record_set({ws("6"), ws("6")}), before);
  EXPECT_EQ(file_.record_set({}), before);
  EXPECT_EQ(file_.read().recent_sets, before);

  // Before this the sets were {4,5}, {2,renamed}, {3,1,2}. Three new sets make six, so {3,1,2}
  // drops and five remain.
  for (const char* id : {"7", "8", "9"}) file_.record_set({ws(id), ws("1")});
  const Sets sets = file_.read().recent_sets;
  EXPECT_EQ(sets, (Sets{{ws("9"), ws("1")}, {ws("8"), ws("1")}, {ws("7"), ws("1")}, {ws("4"), ws("5")},
                        {ws("2"), renamed}}));
  // Single workspaces are remembered apart from the sets.
  EXPECT_EQ(file_.read().recent_workspaces, (std::vector<Workspace>{ws("1")}));
}

TEST_F(HistoryFileTest, ForgetSetByItsWorkspacesInAnyOrder) {
  file_.record_set({ws("1"), ws("2")});
  file_.record_set({ws("1"), ws("2"), ws("3")});
  // Only the set of exactly these workspaces goes.
  EXPECT_EQ(file_.forget_set({"2", "1"}), (Sets{{ws("1"), ws("2"), ws("3")}}));
  EXPECT_EQ(file_.forget_set({"1"}), (Sets{{ws("1"), ws("2"), ws("3")}}));
  // Duplicate ids in the request are ignored, so this removes {1,2,3}.
  EXPECT_EQ(file_.forget_set({"3", "1", "2", "1"}), Sets{});
  // With none left the member is not written at all.
  EXPECT_EQ(slurp(file_.path), store_to_text(Store{}));
}

TEST_F(HistoryFileTest, BrokenRecentSetsAreSetAsideAndReplaced) {
  fs::create_directories(file_.path.parent_path());
  const std::string kBroken =
      R"({"recent_workspaces":[],"recent_sets":[[{"name":"a","resourceGroup":"r","customerId":"A"}]]})";
  put(file_.path, kBroken);
  // A set of one makes the file unreadable, so it reads as an empty store.
  EXPECT_EQ(file_.read(), Store{});
  // The write sets the broken file aside and starts from empty, so only the new set is returned.
  EXPECT_EQ(file_.record_set({ws("1"), ws("2")}), (Sets{{ws("1"), ws("2")}}));
  const auto aside = set_aside_files(file_.path.parent_path());
  ASSERT_EQ(aside.size(), 1U);
  EXPECT_EQ(slurp(aside[0]), kBroken);
}

TEST_F(HistoryFileTest, SetFunctionsUseTheConfigDirectory) {
  qor::testing::ScopedEnv xdg("XDG_CONFIG_HOME", (dir_ / "xdg").string());
  // The free function writes to the path taken from XDG_CONFIG_HOME, and a HistoryFile opened on
  // that path sees the set.
  EXPECT_EQ(record_set({ws("1"), ws("2")}), (Sets{{ws("1"), ws("2")}}));
  EXPECT_EQ(HistoryFile{dir_ / "xdg" / "qor-analytics" / "history.json"}.read().recent_sets,
            (Sets{{ws("1"), ws("2")}}));
  EXPECT_EQ(forget_set({"1", "2"}), Sets{});
}

}  // namespace
}  // namespace qor::history
