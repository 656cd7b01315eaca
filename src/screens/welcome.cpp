#include "screens/welcome.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "services/az/cli.hpp"
#include "services/az/discovery.hpp"
#include "services/history/history.hpp"
#include "services/link/link.hpp"
#include "support/utf8.hpp"

namespace qor::screens {

using namespace qor::ui;

namespace {

// The screen's state cells, handed by value (they are handles) to its tasks.
struct Cells {
  Signal<az::AzLoginState> login;
  Signal<bool> checking;
  Signal<std::vector<az::Workspace>> workspaces;
  Signal<std::optional<std::string>> scan_error;
  Signal<std::vector<az::SubscriptionError>> failed;
  Signal<bool> scanning;
  Signal<std::string> selected;
  Signal<std::optional<std::string>> login_error;
  Signal<std::vector<az::Workspace>> recent;
  Signal<std::vector<std::vector<az::Workspace>>> recent_sets;
  // Subscription names by id, from the last discovery, for telling workspaces apart.
  Signal<std::map<std::string, std::string>> subscription_names;
  // "Open several together…": whether the list of checkboxes is shown, and what is checked
  // (customer ids).
  Signal<bool> choosing_several;
  Signal<std::vector<std::string>> checked;
  Signal<std::size_t> subscriptions;  // how many subscriptions the last discovery listed
  Signal<bool> discovered;            // a discovery has ended since the screen opened
  // A link waiting for the workspace list, and what the screen says of links and trace files.
  Signal<std::optional<link::Link>> pending;
  Signal<std::string> notice;
  // Only the newest discovery writes its answer, and `scanning` stays on until it ends, so an
  // older, slower discovery never overwrites a fresh list.
  Latest discoveries;
};

bool signed_in(const az::AzLoginState& s) { return std::holds_alternative<az::LoggedIn>(s); }

// Lists the workspaces of every subscription on the blocking pool.
Task<> discover(Cells c, Settings settings) {
  const Latest::Ticket mine = c.discoveries.next();
  c.scanning.set(true);
  // The job is a named local before the co_await (see ui/task.hpp).
  auto job = [settings] { return az::list_workspaces(settings); };
  auto answer = co_await blocking(std::move(job));
  if (!mine.current()) co_return;
  if (!answer) {
    c.workspaces.set({});
    c.failed.set({});
    c.subscriptions.set(0);
    c.subscription_names.set({});
    c.scan_error.set(answer.error());
  } else if (!*answer) {
    c.workspaces.set({});
    c.failed.set({});
    c.subscriptions.set(0);
    c.subscription_names.set({});
    c.scan_error.set(answer->error());
  } else {
    az::WorkspaceScan& scan = **answer;
    std::map<std::string, std::string> names;
    for (const az::Subscription& sub : scan.subscriptions) names.emplace(sub.id, sub.name.empty() ? sub.id : sub.name);
    c.subscription_names.set(std::move(names));
    c.workspaces.set(std::move(scan.workspaces));
    c.failed.set(std::move(scan.failed));
    c.subscriptions.set(scan.subscription_count);
    c.scan_error.set(std::nullopt);
  }
  c.scanning.set(false);
  c.discovered.set(true);
}

// One sign-in check on the blocking pool; a job that failed counts as not signed in.
Task<az::AzLoginState> check_once(Cells c, Settings settings) {
  auto job = [settings] { return az::check_login(settings); };  // named: see discover()
  auto answer = co_await blocking(std::move(job));
  az::AzLoginState state = answer ? std::move(*answer) : az::AzLoginState{az::NotLoggedIn{}};
  c.login.set(state);
  c.checking.set(false);
  co_return state;
}

Task<> check_at_start(Cells c, Settings settings) {
  const az::AzLoginState state = co_await check_once(c, settings);
  if (signed_in(state)) co_await discover(c, settings);
}

// After "Connect to Azure": the CLI's sign-in runs in the browser, so look again every few
// seconds for about two minutes.
Task<> poll_login(Cells c, Settings settings) {
  for (int attempt = 0; attempt < kLoginPollAttempts; ++attempt) {
    co_await sleep(kLoginPollInterval);
    const az::AzLoginState state = co_await check_once(c, settings);
    if (signed_in(state)) {
      co_await discover(c, settings);
      co_return;
    }
  }
}

Element status_row(const char* dot, Element label, Element action = {}) {
  return div().cls("az-status").add(span().cls(std::string("dot ") + dot), std::move(label), std::move(action));
}

// What the three parts of the card do when the user acts.
struct Actions {
  std::function<void()> sign_in;           // "Sign in again": the state shown stays
  std::function<void()> sign_in_and_poll;  // "Connect to Azure": then waits until it took
  std::function<void(const az::Workspace&)> open;
  std::function<void(std::vector<az::Workspace>)> open_together;
};

// Whether the CLI is there and signed in, with the action that helps when it is not.
Element login_status(const Cells& c, const Actions& act) {
  const az::AzLoginState& login = c.login.get();
  if (c.checking.get()) return status_row("pulse", span().add(std::string(az::kCheckingLogin)));
  if (const auto* in = std::get_if<az::LoggedIn>(&login)) {
    return status_row("ok", span().add("Connected: " + in->account.name));
  }
  if (const auto* expired = std::get_if<az::Expired>(&login)) {
    return fragment(status_row("error", span().add(std::string(az::kSessionExpiredPrefix) + expired->name),
                               button().cls("btn-primary").on_click(act.sign_in).add("Sign in again")),
                    p().cls("az-error").style("margin-top:8px;").add(expired->detail));
  }
  if (std::holds_alternative<az::NotLoggedIn>(login)) {
    const auto& error = c.login_error.get();
    return fragment(
        status_row("error", span().add(std::string(az::kNotSignedIn)),
                   button().cls("btn-primary").on_click(act.sign_in_and_poll).add("Connect to Azure")),
        error ? p().style("margin-top:8px; font-size:12px; color:var(--red);").add(*error) : Element{});
  }
  return status_row("error", span().add(std::string(az::kCliMissing)));
}

// The discovered workspaces as a select, or why there are none.
Element workspace_choice(const Cells& c) {
  const auto& workspaces = c.workspaces.get();
  const auto& failed = c.failed.get();
  const std::string& selected = c.selected.get();
  const std::string counted = std::to_string(c.subscriptions.get());
  if (c.scanning.get()) {
    return div().cls("az-loading").add("Discovering Log Analytics workspaces across your subscriptions...");
  }
  if (const auto& error = c.scan_error.get()) return div().cls("az-error").add(*error);
  if (!workspaces.empty()) {
    auto choose = option().attr("value", "").flag("selected", selected.empty()).add("-- choose a workspace --");
    return div().cls("az-field").add(
        select()
            .attr("aria-label", "Workspace")
            .value(selected)
            .on_change([c](const std::string& v) { c.selected.set(v); })
            .add(std::move(choose), for_each(workspaces, [](const az::Workspace& w) {
                   return option().attr("value", w.customer_id).add(w.name + "  (" + w.resource_group + ")");
                 })));
  }
  if (failed.empty()) {
    return div().cls("az-hint").add("No Log Analytics workspaces in any of your ", counted + " subscriptions.");
  }
  return div().cls("az-error").add("Could not read " + std::to_string(failed.size()) + " of ",
                                   counted + " subscriptions, so this is not ",
                                   "an answer about whether you have workspaces.");
}

// The subscriptions that could not be read, and a sign-in when one of them expired.
Element skipped_subscriptions(const Cells& c, const Actions& act) {
  const auto& failed = c.failed.get();
  if (failed.empty()) return Element{};
  const bool any_expired = std::any_of(failed.begin(), failed.end(), [](const auto& f) { return f.expired; });
  return div().cls("skipped-list").add(
      any_expired ? div().cls("az-error").add(
                        std::string(az::kExpiredRescan),
                        button().cls("btn-primary").style("margin-left:10px;").on_click(act.sign_in).add("Sign in again"))
                  : Element{},
      for_each(failed, [](const az::SubscriptionError& f) {
        return div().cls("skipped-row").add(span().cls("dot error"), span().cls("skipped-name").add(f.subscription),
                                           span().cls("skipped-why").add(f.message));
      }));
}

// A workspace's subscription as the user knows it: its name when discovery gave one, else its
// id; empty when the workspace did not come from discovery.
std::string subscription_of(const az::Workspace& w, const std::map<std::string, std::string>& names) {
  const auto it = names.find(w.subscription_id);
  return it != names.end() ? it->second : w.subscription_id;
}

// "{name} ({resource group}, {subscription})": what a screen reader says of a workspace's
// checkbox.
std::string workspace_spoken(const az::Workspace& w, const std::map<std::string, std::string>& subscriptions) {
  const std::string sub = subscription_of(w, subscriptions);
  return w.name + " (" + w.resource_group + (sub.empty() ? "" : ", " + sub) + ")";
}

// The checked workspaces, in the list's order.
std::vector<az::Workspace> checked_workspaces(const std::vector<az::Workspace>& workspaces,
                                              const std::vector<std::string>& checked) {
  std::vector<az::Workspace> out;
  for (const az::Workspace& w : workspaces)
    if (std::find(checked.begin(), checked.end(), w.customer_id) != checked.end()) out.push_back(w);
  return out;
}

// Beside the select: several workspaces of any subscription checked and opened together. Shown
// only when there are two to choose from, folded away until asked for.
Element several_choice(const Cells& c, const Actions& act) {
  const auto& workspaces = c.workspaces.get();
  if (workspaces.size() < 2 || c.scanning.get() || c.scan_error.get()) return Element{};
  const bool open = c.choosing_several.get();
  auto toggle = button()
                    .cls("btn btn-small together-toggle")
                    .attr("aria-expanded", open ? "true" : "false")
                    .on_click([c, open] { c.choosing_several.set(!open); })
                    .add("Open several together…");
  if (!open) return div().cls("together").add(std::move(toggle));
  const auto& checked = c.checked.get();
  const auto& subscriptions = c.subscription_names.get();
  std::vector<az::Workspace> chosen = checked_workspaces(workspaces, checked);
  const std::size_t count = chosen.size();
  auto open_together = [go = act.open_together, chosen = std::move(chosen)] {
    if (chosen.size() >= 2) go(chosen);
  };
  return div().cls("together").add(
      std::move(toggle),
      div().cls("together-list").attr("role", "group").attr("aria-label", "Workspaces to open together").add(
          for_each(workspaces, [&](const az::Workspace& w) {
            const bool on = std::find(checked.begin(), checked.end(), w.customer_id) != checked.end();
            const std::string sub = subscription_of(w, subscriptions);
            std::string where = w.resource_group + (sub.empty() ? "" : " · " + sub);
            return label().cls("together-item").key(w.customer_id).add(
                input()
                    .cls("together-check")
                    .attr("type", "checkbox")
                    .attr("aria-label", workspace_spoken(w, subscriptions))
                    .checked(on)
                    .on_change([c, id = w.customer_id](const std::string& v) {
                      auto next = c.checked.peek();
                      std::erase(next, id);
                      if (v == "true") next.push_back(id);
                      c.checked.set(std::move(next));
                    }),
                span().cls("together-name").add(w.name), span().cls("together-where").add(std::move(where)));
          })),
      div().cls("together-actions").add(
          span().cls("together-count").add(count < 2 ? std::string("Check two or more to see one trace across them.")
                                                     : std::to_string(count) + " workspaces checked"),
          button().cls("btn btn-open").disabled(count < 2).on_click(std::move(open_together)).add("Open together")));
}

Element workspace_form(const Cells& c, const Actions& act) {
  // The workspace is looked up in the list this button was rendered with.
  auto connect = [open = act.open, workspaces = c.workspaces.get(), selected = c.selected.get()] {
    for (const auto& w : workspaces) {
      if (w.customer_id == selected) {
        open(w);
        return;
      }
    }
  };
  return div().cls("az-form").add(
      h3().style("font-size:11px; color:var(--text2); text-transform:uppercase; letter-spacing:0.06em; "
                 "text-align:left;")
          .add("Log Analytics workspace"),
      workspace_choice(c), skipped_subscriptions(c, act),
      div().cls("az-form-actions").add(
          button().cls("btn-primary").disabled(c.selected.get().empty()).on_click(connect).add("Connect →")),
      several_choice(c, act));
}

// Recently opened workspaces, each to open again (once signed in) or forget.
Element recent_workspaces(const Cells& c, const Actions& act, bool logged_in) {
  const auto& list = c.recent.get();
  const auto& sets = c.recent_sets.get();
  if (list.empty() && sets.empty()) return Element{};
  // One entry of the list: a workspace or a set of them, opened or forgotten with its buttons.
  struct Entry {
    std::string key, label, sub, cls, open_title, forget_title;
    std::function<void()> open, forget;
  };
  auto entry = [logged_in](Entry e) {
    // A set's parts carry a class of their own as well.
    auto cls = [set = !e.cls.empty()](std::string base, const char* of_set) {
      return set ? base + " " + of_set : base;
    };
    return div().cls(cls("profile-item", "profile-set")).key(e.key).add(
        div().cls("profile-main").add(div().cls(cls("profile-label", "set-label")).add(e.label),
                                      div().cls(cls("profile-sub", "set-sub")).add(e.sub)),
        div().cls("profile-actions").add(
            button()
                .cls(cls("btn btn-open btn-small", "set-open"))
                .attr("title", logged_in ? e.open_title : std::string("Sign in first"))
                .disabled(!logged_in)
                .on_click(std::move(e.open))
                .add("Open →"),
            button()
                .cls(cls("btn btn-small", "set-forget"))
                .attr("title", e.forget_title)
                .attr("aria-label", "Forget " + e.label)
                .on_click(std::move(e.forget))
                .add("✕")));
  };
  return div().cls("profile-section").add(h3().add("Recent"), for_each(list, [&](const az::Workspace& w) {
    return entry({.key = w.customer_id, .label = w.name, .sub = w.resource_group, .cls = {},
                  .open_title = "Open this workspace", .forget_title = "Forget this workspace",
                  .open = [open = act.open, w] { open(w); },
                  .forget = [c, id = w.customer_id] { c.recent.set(history::forget_workspace(id)); }});
  }), for_each(sets, [&](const std::vector<az::Workspace>& set) {
    std::string groups;
    std::vector<std::string> ids;
    for (const az::Workspace& w : set) {
      groups += (groups.empty() ? "" : " + ") + w.resource_group;
      ids.push_back(w.customer_id);
    }
    std::string key = "set";
    for (const std::string& id : history::set_identity(set)) key += ":" + id;
    return entry({.key = std::move(key), .label = az::joined_names(set), .sub = std::move(groups), .cls = "set",
                  .open_title = "Open these workspaces together", .forget_title = "Forget this set",
                  .open = [go = act.open_together, set] { go(set); },
                  .forget = [c, ids] { c.recent_sets.set(history::forget_set(ids)); }});
  }));
}

// A link from outside: refused with its reason and nothing else changes, or kept until the
// workspace list says whether the user can see its workspace.
void take_inbound(const Cells& c, const Inbound& in) {
  if (!in.notice.empty()) {
    c.notice.set(in.notice);
    return;
  }
  auto parsed = link::parse(in.link);
  if (!parsed) {
    c.notice.set(std::string(link::kRefusedPrefix) + parsed.error());
    return;
  }
  c.notice.set(std::string{});
  c.pending.set(std::move(*parsed));
}

// A link of several workspaces: opened once the list has every one of them.
void resolve_pending_set(const Cells& c, const Callback<std::vector<az::Workspace>, link::Link>& open) {
  const auto& pending = c.pending.get();
  const auto& workspaces = c.workspaces.get();
  const bool discovered = c.discovered.get() && !c.scanning.get();
  const bool checking = c.checking.get();
  const bool in = signed_in(c.login.get());
  const std::vector<link::LinkWorkspace> wanted = link::workspaces_of(*pending);
  std::vector<az::Workspace> found;
  std::optional<link::LinkWorkspace> missing;
  for (const link::LinkWorkspace& l : wanted) {
    const auto it = std::find_if(workspaces.begin(), workspaces.end(), [&](const az::Workspace& w) {
      return support::utf8::iequals_ascii(w.customer_id, l.id);
    });
    if (it == workspaces.end()) {
      if (!missing) missing = l;
    } else {
      found.push_back(*it);
    }
  }
  if (!missing) {
    link::Link l = *pending;
    c.pending.set(std::nullopt);
    c.notice.set(std::string{});  // "Opening the link…" has done its part
    c.recent_sets.set(history::record_set(found));
    if (open) open(std::move(found), std::move(l));
    return;
  }
  std::string names;
  for (const link::LinkWorkspace& l : wanted) names += (names.empty() ? "" : " + ") + (l.name.empty() ? l.id : l.name);
  if (!checking && !in) {
    c.notice.set("Sign in to open the link to the workspaces “" + names + "”.");
  } else if (discovered) {
    c.notice.set(unknown_workspace_notice(*missing));
    c.pending.set(std::nullopt);
  } else {
    c.notice.set("Opening the link to the workspaces “" + names + "”…");
  }
}

// Opens the waiting link as soon as the workspace list has its workspace; says so when the
// finished list does not, or when nobody is signed in to list them.
void resolve_pending(const Cells& c, const Callback<az::Workspace, link::Link>& open,
                     const Callback<std::vector<az::Workspace>, link::Link>& open_together) {
  const auto& pending = c.pending.get();
  if (!pending) return;
  if (!pending->more_workspaces.empty()) {
    resolve_pending_set(c, open_together);
    return;
  }
  const auto& workspaces = c.workspaces.get();
  const bool discovered = c.discovered.get() && !c.scanning.get();
  const bool checking = c.checking.get();
  const bool in = signed_in(c.login.get());
  for (const auto& w : workspaces) {
    if (w.customer_id != pending->workspace_id) continue;
    link::Link l = *pending;
    c.pending.set(std::nullopt);
    c.notice.set(std::string{});  // "Opening the link…" has done its part
    c.recent.set(history::record_workspace(w));
    if (open) open(w, std::move(l));
    return;
  }
  const std::string name = pending->workspace_name.empty() ? pending->workspace_id : pending->workspace_name;
  if (!checking && !in) {
    c.notice.set("Sign in to open the link to the workspace “" + name + "”.");
  } else if (discovered) {
    c.notice.set(unknown_workspace_notice(*pending));
    c.pending.set(std::nullopt);
  } else {
    c.notice.set("Opening the link to the workspace “" + name + "”…");
  }
}

// "Open trace…": the file chooser, then the file read on the blocking pool.
Task<> open_trace_task(Cells c, std::filesystem::path path, Callback<Shared<exporting::Bundle>> open) {
  auto job = [path] { return read_trace_file(path); };
  auto read = co_await blocking(std::move(job));
  if (!read) {
    c.notice.set(std::string(kTraceFileRefusedPrefix) + "it could not be read.");
  } else if (!*read) {
    c.notice.set(std::string(kTraceFileRefusedPrefix) + read->error());
  } else {
    c.notice.set(std::string{});
    if (open) open(Shared<exporting::Bundle>(std::move(**read)));
  }
}

}  // namespace

std::string unknown_workspace_notice(const link::LinkWorkspace& workspace) {
  const std::string name = workspace.name.empty() ? std::string() : "“" + workspace.name + "” ";
  return "This link names the workspace " + name + "(" + workspace.id +
         "), which none of your subscriptions lists. Choose one of your workspaces below.";
}

std::string unknown_workspace_notice(const link::Link& link) {
  return unknown_workspace_notice(link::LinkWorkspace{link.workspace_id, link.workspace_name});
}

Element Welcome(Scope& s, const WelcomeProps& props) {
  Cells c{
      .login = s.signal(az::AzLoginState{az::CliMissing{}}),
      .checking = s.signal(true),
      .workspaces = s.signal(std::vector<az::Workspace>{}),
      .scan_error = s.signal(std::optional<std::string>{}),
      .failed = s.signal(std::vector<az::SubscriptionError>{}),
      .scanning = s.signal(false),
      .selected = s.signal(std::string{}),
      .login_error = s.signal(std::optional<std::string>{}),
      .recent = s.signal_with([] { return history::read().recent_workspaces; }),
      .recent_sets = s.signal_with([] { return history::read().recent_sets; }),
      .subscription_names = s.signal(std::map<std::string, std::string>{}),
      .choosing_several = s.signal(false),
      .checked = s.signal(std::vector<std::string>{}),
      .subscriptions = s.signal(std::size_t{0}),
      .discovered = s.signal(false),
      .pending = s.signal(std::optional<link::Link>{}),
      .notice = s.signal(std::string{}),
      .discoveries = s.ref<Latest>(),
  };
  // Links and trace files from outside: the one this window opened for, then any that arrive.
  auto& listening = s.ref(std::size_t{0});
  s.on_mount([c, &listening, first = props.inbound] {
    if (!first.empty()) take_inbound(c, first);
    listening = listen_inbound([c](const Inbound& in) { take_inbound(c, in); });
  });
  s.on_cleanup([&listening] { stop_listening_inbound(listening); });
  s.sync_effect([c, open = props.on_open_link, together = props.on_open_links_together] {
    resolve_pending(c, open, together);
  });
  const Settings& settings = props.settings;

  s.on_mount([&s, c, settings] { s.spawn(check_at_start(c, settings)); });

  const Actions act{
      .sign_in =
          [c, settings] {
            c.login_error.set(std::nullopt);
            if (auto started = az::open_login(settings); !started) c.login_error.set(started.error());
          },
      .sign_in_and_poll =
          [&s, c, settings] {
            c.login_error.set(std::nullopt);
            if (auto started = az::open_login(settings); !started) {
              c.login_error.set(started.error());
              return;
            }
            c.checking.set(true);
            s.spawn(poll_login(c, settings));
          },
      .open =
          [c, on_connect = props.on_connect](const az::Workspace& w) {
            c.recent.set(history::record_workspace(w));
            on_connect(w);
          },
      .open_together =
          [c, on_open_together = props.on_open_together](std::vector<az::Workspace> set) {
            c.recent_sets.set(history::record_set(set));
            on_open_together(std::move(set));
          },
  };
  const bool logged_in = signed_in(c.login.get());
  auto open_trace = [&s, c, open = props.on_open_bundle] {
    const FileRequest request{.action = FileRequest::Action::Open,
                              .title = "Open a trace file",
                              .suggested_name = {},
                              .filters = {{"Trace files", "*.qortrace.json"}, {"All files", "*"}}};
    s.choose_file(request, [&s, c, open](std::optional<std::filesystem::path> path) {
      if (path) s.spawn(open_trace_task(c, *path, open));
    });
  };
  const std::string& notice = c.notice.get();

  return div().cls("welcome").add(div().cls("welcome-card").add(
      h1().add("qor-analytics"), p().cls("subtitle").add("Azure Log Analytics — correlation-key flow explorer"),
      notice.empty() ? Element{} : div().cls("az-error welcome-notice").attr("role", "alert").add(notice),
      div().cls("welcome-box").add(div().cls("welcome-pick").add(login_status(c, act)),
                                   logged_in ? workspace_form(c, act) : Element{},
                                   recent_workspaces(c, act, logged_in)),
      div().cls("welcome-foot").add(button()
                                         .cls("btn btn-small welcome-open-trace")
                                         .attr("title", "Show a trace file (.qortrace.json) offline, read-only")
                                         .on_click(open_trace)
                                         .add("Open trace…"))));
}

}  // namespace qor::screens
