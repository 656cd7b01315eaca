#pragma once
// A stand-in for the Azure CLI, for tests. It writes a small bash script named `az` into a
// temporary folder; the script records every invocation's argument vector and answers from
// a table of scripted rules. Point `Settings::az_program` at `program()`.
//
//   FakeAz az;
//   az.on({"account", "show", "--output", "json"}).out(R"({"name":"A","id":"1"})");
//   az.on_prefix({"monitor", "log-analytics"}).exit(1).err("ERROR: denied\n");
//   settings.az_program = az.program();
//   ...
//   EXPECT_EQ(az.count({"account", "get-access-token"}), 1u);
//
// Rules are tried in the order they were added; the first one that matches answers. A rule
// marked once() answers a single call and is then used up, so once-rules followed by a plain
// rule script a sequence of answers. A call that no rule matches prints an "ERROR:" line to
// standard error and exits with status 1.
//
// The script is rewritten whenever a rule changes, so configure the rules before the code
// under test runs the stand-in.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace qor::testing {

class FakeAz {
 public:
  using Argv = std::vector<std::string>;

  class Rule {
   public:
    Rule& out(std::string text);   // standard output, written as given (bytes)
    Rule& err(std::string text);   // standard error, written as given
    Rule& exit(int code);          // exit status; 0 by default
    Rule& delay(std::chrono::milliseconds d);  // sleep before answering
    Rule& hang();                  // after writing its output, sleep until killed
    Rule& killed(int signal = 9);  // after writing its output, die by this signal
    Rule& once();                  // answer one call only, then stop matching
    // After answering, the stand-in drops its own execute permission, so every later call
    // fails to start (a start failure other than "not found").
    Rule& unstartable_after();

   private:
    friend class FakeAz;
    Rule(FakeAz* owner, std::size_t index) : owner_(owner), index_(index) {}
    FakeAz* owner_;
    std::size_t index_;
  };

  FakeAz();
  ~FakeAz();
  FakeAz(const FakeAz&) = delete;
  FakeAz& operator=(const FakeAz&) = delete;

  // Matches a call whose arguments (without the program name) are exactly `args`.
  Rule on(Argv args);
  // Matches a call whose arguments begin with `args`; an empty prefix matches every call.
  Rule on_prefix(Argv args);
  // Drops every rule (calls then fail as unmatched) and forgets which once-rules were used.
  void clear_rules();

  // Absolute path of the executable stand-in.
  std::string program() const;
  // The temporary folder that holds the stand-in, its answers and its call log.
  const std::filesystem::path& dir() const { return dir_; }

  // Every invocation so far, in the order the calls started, without the program name.
  std::vector<Argv> calls() const;
  // How many invocations began with `prefix` (all of them for an empty prefix).
  std::size_t count(const Argv& prefix = {}) const;
  // Forgets the calls recorded so far.
  void clear_calls();

 private:
  struct RuleData {
    Argv args;
    bool prefix = false;
    std::string out;
    std::string err;
    int exit_code = 0;
    std::chrono::milliseconds delay{0};
    bool hang = false;
    int signal = 0;
    bool once = false;
    bool unstartable_after = false;
  };

  Rule add(Argv args, bool prefix);
  void write_script() const;

  std::filesystem::path dir_;
  std::vector<RuleData> rules_;
  unsigned generation_ = 0;  // bumped by clear_rules so used-up markers start afresh
};

}  // namespace qor::testing
