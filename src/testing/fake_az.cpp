/*
 * Generates a bash script that acts as the az program for tests. Each call appends its argument
 * vector to a call log under a lock, then tries the rules in order and replays the first match's
 * stored output, error, delay, signal or exit status. Every rule setter edits rules_ and
 * regenerates the whole script; the script and the per-rule answer files are replaced by rename,
 * so a running call sees either version. calls() decodes the NUL-separated log back into argument
 * vectors. Once-rules are used up by creating a marker folder named by generation_ and rule index,
 * and clear_rules makes those markers stale by bumping the generation.
 */
#include "testing/fake_az.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace qor::testing {
namespace {

// Throws with the errno value current at this call, prefixed so the message shows it comes from
// FakeAz.
[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), "FakeAz: " + what);
}

// O_CLOEXEC matters: a test that spawns from another thread while we write must not carry
// a writable descriptor of the script into its child, or exec fails with "text file busy".
void write_file(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  // O_TRUNC lets the same helper empty an existing file, which clear_calls relies on.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) fail("cannot write " + path.string());
  // write may take fewer bytes than asked. The loop drops what was written and retries, and it
  // restarts after EINTR.
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      fail("cannot write " + path.string());
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  // fchmod sets the mode explicitly, because open's mode is filtered by the umask and ignored for
  // a file that already exists.
  if (::fchmod(fd, mode) != 0 || ::close(fd) != 0) fail("cannot finish " + path.string());
}

// Replaces a file in one step so a running call sees the old or the new version.
void replace_file(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  // The temporary file sits next to the target, so the rename stays on one filesystem, where it
  // replaces the target in one step.
  auto tmp = path;
  tmp += ".tmp";
  write_file(tmp, content, mode);
  if (::rename(tmp.c_str(), path.c_str()) != 0) fail("cannot rename " + tmp.string());
}

// Wraps s in single quotes for bash, and an embedded quote becomes '\'' (close, escaped quote,
// reopen). Example: it's becomes 'it'\''s'.
std::string shell_quote(std::string_view s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  q += '\'';
  return q;
}

// A missing file reads as empty, so calls() returns no calls if the log is gone. Other open errors
// throw.
std::string read_all(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    fail("cannot read " + path.string());
  }
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      fail("cannot read " + path.string());
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

// Each setter writes through owner_ and index_ rather than holding a RuleData, so the Rule stays
// usable as rules_ grows. Each change regenerates the script.
FakeAz::Rule& FakeAz::Rule::out(std::string text) {
  owner_->rules_[index_].out = std::move(text);
  owner_->write_script();
  return *this;
}
FakeAz::Rule& FakeAz::Rule::err(std::string text) {
  owner_->rules_[index_].err = std::move(text);
  owner_->write_script();
  return *this;
}
FakeAz::Rule& FakeAz::Rule::exit(int code) {
  owner_->rules_[index_].exit_code = code;
  owner_->write_script();
  return *this;
}
FakeAz::Rule& FakeAz::Rule::delay(std::chrono::milliseconds d) {
  owner_->rules_[index_].delay = d;
  owner_->write_script();
  return *this;
}
FakeAz::Rule& FakeAz::Rule::hang() {
  owner_->rules_[index_].hang = true;
  owner_->write_script();
  return *this;
}
FakeAz::Rule& FakeAz::Rule::killed(int signal) {
  owner_->rules_[index_].signal = signal;
  owner_->write_script();
  return *this;
}
FakeAz::Rule& FakeAz::Rule::once() {
  owner_->rules_[index_].once = true;
  owner_->write_script();
  return *this;
}

FakeAz::Rule& FakeAz::Rule::unstartable_after() {
  owner_->rules_[index_].unstartable_after = true;
  owner_->write_script();
  return *this;
}

// mkdtemp fills in XXXXXX in place, so templ becomes the real folder name. A script is written
// even with no rules, so program() can be run at once, and an unmatched call then fails.
FakeAz::FakeAz() {
  std::string templ = (std::filesystem::temp_directory_path() / "qor-fake-az-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) fail("cannot create a temporary folder");
  dir_ = templ;
  write_file(dir_ / "calls.log", "", 0644);
  write_script();
}

// The error_code overload swallows removal errors, so the destructor never throws.
FakeAz::~FakeAz() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

FakeAz::Rule FakeAz::on(Argv args) { return add(std::move(args), false); }
FakeAz::Rule FakeAz::on_prefix(Argv args) { return add(std::move(args), true); }

// The returned Rule refers to the new rule by its position, which is rules_.size() - 1 after the
// push.
FakeAz::Rule FakeAz::add(Argv args, bool prefix) {
  RuleData rule;
  rule.args = std::move(args);
  rule.prefix = prefix;
  rules_.push_back(std::move(rule));
  write_script();
  return Rule(this, rules_.size() - 1);
}

// Bumping generation_ changes the marker names the script tests, so markers left by used
// once-rules no longer count.
void FakeAz::clear_rules() {
  rules_.clear();
  ++generation_;
  write_script();
}

std::string FakeAz::program() const { return (dir_ / "az").string(); }

void FakeAz::write_script() const {
  const std::string d = shell_quote(dir_.string());
  std::string s;
  s += "#!/bin/bash\n";
  s += "d=" + d + "\n";
  // One record per call: the argument count, then each argument, all NUL-terminated.
  // The lock keeps records of calls running side by side from interleaving.
  s += "{ flock 9; printf '%s\\0' \"$#\" \"$@\" >&9; } 9>>\"$d/calls.log\"\n";
  // The call's arguments are copied into an array because inside m() "$@" means the rule's words,
  // not the call's.
  s += "args=(\"$@\")\n";
  // m compares the call with one rule. exact needs the same count; prefix needs at least as many
  // call arguments as words. Each word must then equal the call argument at the same position, and
  // the quoted "$w" makes == compare literally rather than as a glob. With no words, a prefix rule
  // matches every call.
  s += "m() {\n"
       "  local mode=$1 i=0 w; shift\n"
       "  if [[ $mode == exact ]]; then (( $# == ${#args[@]} )) || return 1;\n"
       "  else (( $# <= ${#args[@]} )) || return 1; fi\n"
       "  for w in \"$@\"; do [[ ${args[i]} == \"$w\" ]] || return 1; i=$((i+1)); done\n"
       "}\n";
  // Rule i's output and error live in files r<i>.out and r<i>.err rather than in the script text,
  // so any bytes reach the caller unchanged.
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const RuleData& r = rules_[i];
    const std::string n = std::to_string(i);
    replace_file(dir_ / ("r" + n + ".out"), r.out, 0644);
    replace_file(dir_ / ("r" + n + ".err"), r.err, 0644);
    s += "if m ";
    s += r.prefix ? "prefix" : "exact";
    for (const auto& a : r.args) s += " " + shell_quote(a);
    // A once-rule matches only if mkdir creates its marker. Of two simultaneous calls only one can
    // create it, and later calls fall through to the next rule.
    if (r.once) {
      s += " && mkdir \"$d/used-" + std::to_string(generation_) + "-" + n + "\" 2>/dev/null";
    }
    s += "; then\n";
    // The delay is written as seconds with three decimals for sleep. Example: 1500 ms gives
    // "1.500", and 250 ms gives "0.250".
    if (r.delay.count() > 0) {
      char secs[32];
      std::snprintf(secs, sizeof secs, "%lld.%03lld", static_cast<long long>(r.delay.count() / 1000),
                    static_cast<long long>(r.delay.count() % 1000));
      s += std::string("  sleep ") + secs + "\n";
    }
    // Quiet when the folder is gone: a detached call may outlive its FakeAz.
    s += "  cat \"$d/r" + n + ".out\" 2>/dev/null\n";
    s += "  cat \"$d/r" + n + ".err\" >&2 2>/dev/null\n";
    // $0 is the script itself, and chmod runs after the output is written. This call still
    // answers; only later starts fail.
    if (r.unstartable_after) s += "  chmod a-x \"$0\"\n";
    // $$ is the script's own process, so the caller sees it ended by that signal. When the signal
    // ends the process, the lines after it don't run.
    if (r.signal != 0) s += "  kill -" + std::to_string(r.signal) + " $$\n";
    // exec replaces the shell with sleep, so the caller keeps waiting on the same process for up
    // to 600 seconds.
    if (r.hang) s += "  exec sleep 600\n";
    s += "  exit " + std::to_string(r.exit_code) + "\n";
    s += "fi\n";
  }
  // This is reached only when no rule matched, since every branch ends in exit, exec or kill. %q
  // quotes each argument so the message shows the exact call.
  s += "{ printf 'ERROR: the stand-in az has no answer for:'; printf ' %q' \"$@\"; echo; } >&2\n";
  s += "exit 1\n";
  replace_file(dir_ / "az", s, 0755);
}

// The log is a flat run of NUL-terminated fields, and each record is a count followed by that many
// arguments. Example: a call `a b` and then a call with no arguments give fields "2","a","b","0",
// which decode to {{a,b},{}}.
std::vector<FakeAz::Argv> FakeAz::calls() const {
  const std::string log = read_all(dir_ / "calls.log");
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i] == '\0') {
      fields.emplace_back(log, start, i - start);
      start = i + 1;
    }
  }
  std::vector<Argv> out;
  // Bytes after the last NUL never become a field. A count whose arguments are not all present
  // throws.
  for (std::size_t i = 0; i < fields.size();) {
    std::size_t n = std::stoul(fields[i++]);
    if (i + n > fields.size()) throw std::runtime_error("FakeAz: truncated call log");
    out.emplace_back(fields.begin() + static_cast<std::ptrdiff_t>(i),
                     fields.begin() + static_cast<std::ptrdiff_t>(i + n));
    i += n;
  }
  return out;
}

// The size check keeps std::equal from reading past the end of a call shorter than the prefix.
std::size_t FakeAz::count(const Argv& prefix) const {
  std::size_t n = 0;
  for (const auto& call : calls()) {
    if (call.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), call.begin())) ++n;
  }
  return n;
}

// The log file stays in place, emptied, so later calls keep appending to it.
void FakeAz::clear_calls() { write_file(dir_ / "calls.log", "", 0644); }

}  // namespace qor::testing
