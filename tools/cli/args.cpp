/*
 * Turns a command line into Args and checks it against the command table. parse_args makes a
 * single pass over the arguments: flags set a bool member through a member-pointer map, value
 * options store a string the same way (from "=" or the next argument), and --workspace collects
 * every value it is given. The first remaining word becomes the command. The entry for that
 * command in commands() then decides which options apply, how many operands it needs and whether a
 * workspace is required, and the option values are checked after that. help_text and usage_line
 * render the same table, so one entry drives parsing and help alike.
 */
#include "cli/args.hpp"

#include <algorithm>
#include <map>

#include "services/loganalytics/time_range.hpp"
#include "support/build_settings.hpp"
#include "support/time_zone.hpp"
#include "support/utf8.hpp"

namespace qor::cli {

namespace {

// The options every live command accepts. `workspaces` lists only --az instead.
const std::vector<std::string_view> kLive = {"--workspace", "--range", "--rescan", "--api-base",
                                             "--az"};

// Copies kLive and appends the command's own options.
std::vector<std::string_view> live_and(std::vector<std::string_view> extra) {
  std::vector<std::string_view> out = kLive;
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// Options that take a value, and where each one lands.
using Slot = std::optional<std::string> Args::*;
// Built once and found by exact name. The --workspace entry only lets the option be recognized;
// parse_args stores that option itself.
const std::map<std::string_view, Slot>& value_options() {
  static const std::map<std::string_view, Slot> m = {
      {"--workspace", &Args::workspace}, {"--range", &Args::range},
      {"--key", &Args::key},             {"--time", &Args::time},
      {"--label", &Args::label},         {"--lanes", &Args::lanes},
      {"--window", &Args::window},       {"--api-base", &Args::api_base},
      {"--az", &Args::az},               {"--tz", &Args::tz},
      {"--export", &Args::export_path},  {"--redact", &Args::redact},
  };
  return m;
}

using Flag = bool Args::*;
// "-h" sets the same member as "--help", and parse_args records it as "--help".
const std::map<std::string_view, Flag>& flag_options() {
  static const std::map<std::string_view, Flag> m = {
      {"--json", &Args::json}, {"--rescan", &Args::rescan}, {"--help", &Args::help},
      {"-h", &Args::help},     {"--version", &Args::version}, {"--all", &Args::all},
      {"--link", &Args::link},
  };
  return m;
}

// Used only in the error messages; from_iso decides what is actually accepted.
constexpr std::string_view kRanges = "PT1H, PT2H, PT4H, P1D, P7D or P30D";

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace

const std::vector<CommandInfo>& commands() {
  // Each entry holds the name, the synopsis, the summary, whether the command is live, the minimum
  // and maximum operand counts, and the options it accepts.
  static const std::vector<CommandInfo> list = {
      {"workspaces", "workspaces [--json]",
       "the workspaces of all subscriptions, and the subscriptions that could not be read", true,
       0, 0, {"--az"}},
      {"scan", "scan --workspace ID [--range ISO] [--rescan] [--json]",
       "the tables with their rows in range, sampled rows and field counts", true, 0, 0, kLive},
      {"keys", "keys --workspace ID [--range ISO] [--rescan] [--json]",
       "the ranked correlation key candidates with score, bindings and evidence", true, 0, 0,
       kLive},
      {"roles", "roles --workspace ID [--range ISO] [--rescan] [--json]",
       "the time and label candidates", true, 0, 0, kLive},
      {"trace",
       "trace VALUE --workspace ID [--range ISO] [--key ID|LABEL] [--time FIELD] [--label FIELD] "
       "[--lanes FIELD] [--all] [--tz ZONE] [--link] [--export FILE [--redact FIELDS]] [--rescan] [--json]",
       "follows a value through every table, as the window does", true, 1, 1,
       live_and({"--key", "--time", "--label", "--lanes", "--all", "--tz", "--link", "--export", "--redact"})},
      {"issues", "issues --workspace ID [--window ISO] [--range ISO] [--rescan] [--json]",
       "the recurring exception groups with cadence and hints", true, 0, 0,
       live_and({"--window"})},
      {"analyze", "analyze SCAN.json [--json]",
       "key discovery over a saved scan (the scan cache format, or an array of tables)", false,
       1, 1, {}},
      {"lanes", "lanes SPEC.json ROWS.json | lanes FILE.qortrace.json [--tz ZONE] [--json]",
       "the trace that a trace spec and the rows of each table give, or a trace file holds",
       false, 1, 2, {"--tz"}},
      {"open", "open URI [--json]", "what a qor-analytics: link would open, or why it cannot be",
       false, 1, 1, {}},
      {"exceptions", "exceptions ROWS.json [--json]",
       "exception groups from the rows of the recurring-exceptions query", false, 1, 1, {}},
      {"help", "help [COMMAND]", "this help, or one command's", false, 0, 1, {}},
  };
  return list;
}

const CommandInfo* find_command(std::string_view name) {
  // Linear search over the table; an unknown name gives nullptr.
  for (const CommandInfo& c : commands())
    if (c.name == name) return &c;
  return nullptr;
}

std::string usage_line(std::string_view command) {
  // An unknown or empty command gets the generic line.
  if (const CommandInfo* c = find_command(command)) return "usage: qor " + std::string(c->synopsis);
  return "usage: qor COMMAND [OPTIONS] — `qor help` lists the commands";
}

std::string help_text(std::string_view command) {
  // `help` itself gets the general listing, not a page of its own.
  if (const CommandInfo* c = find_command(command); c && c->name != "help") {
    std::string out = usage_line(command) + "\n\n  " + std::string(c->summary) + "\n";
    if (c->live) {
      out +=
          "\n  --workspace ID   the workspace's customer id (its GUID); give it again for each\n"
          "                   further workspace to analyse, follow or read together\n"
          "  --range ISO      look-back window: PT1H, PT2H, PT4H, P1D (default), P7D, P30D\n"
          "  --rescan         scan the workspace even when a fresh cached scan exists\n";
    }
    if (c->name == "trace") {
      out +=
          "  --key ID|LABEL   the correlation key (default: the top-ranked candidate)\n"
          "  --time FIELD     the field that orders the cards (default: the top time candidate;\n"
          "                   \"\" for none)\n"
          "  --label FIELD    the field that names the cards (default: the top label candidate;\n"
          "                   \"\" for none)\n"
          "  --lanes FIELD    one lane per value of this label field instead of one per table\n"
          "  --all            load every lane that was cut at 200 cards in full (up to 10,000\n"
          "                   rows each, newest first)\n"
          "  --link           print the trace's qor-analytics: link (its window made absolute)\n"
          "  --export FILE    write the trace to FILE: .qortrace.json (a trace file that\n"
          "                   `qor lanes` and the window open again), .html or .csv\n"
          "  --redact FIELDS  comma-separated fields whose values the export replaces by\n"
          "                   \"‹redacted›\", at any depth\n";
    }
    if (c->name == "trace" || c->name == "lanes") {
      out +=
          "  --tz ZONE        the zone times are shown in: utc, local or a zone name such as\n"
          "                   Europe/Berlin (default: the zone chosen in the window, else utc)\n";
    }
    if (c->name == "issues")
      out += "  --window ISO     look-back window of the exceptions (default PT2H)\n";
    // Every command's page ends with --json, which parse_args allows everywhere.
    out += "  --json           the result as JSON (documented in docs/cli.md)\n";
    return out;
  }
  std::string out =
      "qor — Azure Log Analytics correlation-key flow explorer, on the command line\n\n"
      "usage: qor COMMAND [OPTIONS]\n\n";
  std::size_t width = 0;
  // Padding aligns the summaries 3 spaces past the longest name. With a longest name of 10
  // characters, "scan" (4) gets 10 − 4 + 3 = 9 spaces.
  for (const CommandInfo& c : commands()) width = std::max(width, c.name.size());
  for (const CommandInfo& c : commands()) {
    out += "  " + std::string(c.name) + std::string(width - c.name.size() + 3, ' ') +
           std::string(c.summary) + "\n";
  }
  out +=
      "\nLive commands sign in through the Azure CLI (`az login`) and reuse the workspace's\n"
      "cached scan while it is fresh. `qor help COMMAND` shows a command's options.\n"
      "`qor --version` prints the version.\n"
      "Exit status: 0 done, 1 the operation failed, 2 bad arguments.\n";
  return out;
}

std::string version_line() { return std::string("qor-analytics ") + build::kVersion; }

std::expected<std::string, std::string> check_api_base(std::string_view url) {
  const std::string refused =
      "--api-base must be an https URL (plain http only to a loopback address)";
  std::string_view rest;
  bool tls = false;
  if (url.starts_with("https://")) {
    rest = url.substr(8);
    tls = true;
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return std::unexpected(refused);
  }
  const std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.empty() || authority.find_first_of("@?# \t") != std::string_view::npos)
    return std::unexpected(refused);
  if (!tls) {
    std::string_view host = authority;
    if (host.starts_with('[')) {
      // A bracketed IPv6 host keeps its brackets. With no ']', find gives npos, npos + 1 wraps to
      // 0, the host is empty and it is refused.
      host = host.substr(0, host.find(']') + 1);
    } else {
      // Drops the port, so "localhost:8080" is checked as "localhost".
      host = host.substr(0, host.find(':'));
    }
    if (!is_loopback_host(host)) return std::unexpected(refused);
  }
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

std::expected<Args, UsageError> parse_args(const std::vector<std::string>& argv) {
  Args a;
  std::vector<std::string> seen;  // options given, for the per-command check
  std::vector<std::string> words;
  bool options_done = false;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    // "-" alone is a word, and so is everything after "--".
    if (options_done || !arg.starts_with('-') || arg == "-") {
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> inline_value;
    // Only long options take "=value". "-h=x" is looked up as a whole name and reported as
    // unknown.
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    if (auto f = flag_options().find(name); f != flag_options().end()) {
      if (inline_value)
        return std::unexpected(UsageError{name + " takes no value", ""});
      a.*(f->second) = true;
      seen.push_back(name == "-h" ? "--help" : name);
      continue;
    }
    auto v = value_options().find(name);
    if (v == value_options().end())
      return std::unexpected(UsageError{"unknown option " + name, ""});
    if (!inline_value) {
      // The next argument is taken even if it starts with '-', so "--label --json" stores "--json"
      // as the label.
      if (i + 1 >= argv.size())
        return std::unexpected(UsageError{name + " needs a value", ""});
      inline_value = argv[++i];
    }
    if (name == "--workspace") {
      // Several workspaces are analysed and followed as one; the first is `workspace`.
      a.workspaces.push_back(*inline_value);
      // Later values only add to the list, so `workspace` always stays the first one given.
      if (!a.workspace) a.workspace = *inline_value;
    } else {
      a.*(v->second) = *inline_value;
    }
    seen.push_back(name);
  }

  // --help answers before any checks too, but only after the command has been found.
  if (a.version) return a;  // like --help, it answers before anything else is checked

  if (!words.empty()) {
    // The first word is the command and the rest are operands, whatever order they had among the
    // options.
    a.command = words.front();
    a.operands.assign(words.begin() + 1, words.end());
  }
  if (a.command.empty()) {
    if (a.help) return a;
    return std::unexpected(UsageError{"no command given", ""});
  }
  const CommandInfo* info = find_command(a.command);
  if (!info) return std::unexpected(UsageError{"unknown command “" + a.command + "”", ""});
  if (a.help) return a;  // `qor trace --help` needs nothing else

  const auto fail = [&](std::string message) {
    // Errors from here on carry the command name; the earlier ones leave it empty.
    return std::unexpected(UsageError{std::move(message), a.command});
  };
  for (const std::string& opt : seen) {
    // These two options are accepted with every command.
    if (opt == "--json" || opt == "--help") continue;
    if (std::find(info->options.begin(), info->options.end(), opt) == info->options.end())
      return fail(opt + " does not apply to `qor " + a.command + "`");
  }
  if (a.operands.size() < info->min_operands) return fail("missing operand");
  if (a.operands.size() > info->max_operands)
    return fail("unexpected operand “" + a.operands[info->max_operands] + "”");

  // `workspaces` is live but reads every subscription, so it needs no workspace.
  if (info->live && a.command != "workspaces") {
    if (!a.workspace) return fail("--workspace is required");
    for (const std::string& w : a.workspaces)
      if (support::utf8::trim(w).empty()) return fail("--workspace is empty");
  }
  if (a.range && !loganalytics::from_iso(*a.range))
    return fail("--range must be one of " + std::string(kRanges));
  if (a.window && !loganalytics::from_iso(*a.window))
    return fail("--window must be one of " + std::string(kRanges));
  if (a.api_base) {
    auto base = check_api_base(*a.api_base);
    if (!base) return fail(base.error());
    // Stores the normalized base, without trailing slashes.
    a.api_base = *base;
  }
  if (a.az && a.az->empty()) return fail("--az is empty");
  if (a.tz) {
    // The zone is only checked here; a.tz keeps the text as given.
    if (auto zone = support::TimeZone::from_choice(*a.tz); !zone) return fail("--tz: " + zone.error());
  }
  // The operand count has already been checked to be exactly one here.
  if (a.command == "trace" && support::utf8::trim(a.operands.front()).empty())
    return fail("the value to follow is empty");
  if (a.export_path && a.export_path->empty()) return fail("--export is empty");
  if (a.redact && !a.export_path) return fail("--redact applies to --export only");
  // A single operand must end in .qortrace.json, in any letter case; two operands are a spec and
  // rows.
  if (a.command == "lanes" && a.operands.size() == 1 &&
      !support::utf8::lower_ascii(a.operands.front()).ends_with(".qortrace.json"))
    return fail("one operand must be a trace file (FILE.qortrace.json); or give SPEC.json ROWS.json");
  // `help` takes at most one operand, and it must name a known command.
  if (a.command == "help" && !a.operands.empty() && !find_command(a.operands.front()))
    return fail("unknown command “" + a.operands.front() + "”");
  return a;
}

}  // namespace qor::cli
