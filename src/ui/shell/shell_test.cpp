/*
 * Tests for the shell. The first group needs no display: stale instance directories, render-node
 * detection, the external-link filter, the page's policy, the blocking pool and the colour-scheme
 * deadline. The second group drives real GTK windows with WebKit views through `WindowTest`. That
 * fixture is skipped without DISPLAY, records external opens instead of launching a browser, and
 * waits on the main loop with `spin_until`. Page state is read by evaluating JavaScript, whose
 * result comes back as JSON text; because patches reach the page asynchronously, most checks poll
 * with `eventually` rather than reading once.
 */
#include "ui/shell/shell.hpp"
#include "ui/shell/window_testing.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "support/json.hpp"
#include "testing/temp_dir.hpp"
#include "ui/assets.hpp"
#include "ui/shell/pool.hpp"
#include "ui/ui.hpp"

namespace qor::ui::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- the per-process data directory (no display needed) ----

void set_mtime(const fs::path& p, std::chrono::system_clock::time_point t) {
  // utime takes whole seconds, so the time point is cut to seconds since the epoch; the test
  // floors `now` the same way, so an age such as 24h lands exactly.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  struct utimbuf times {};
  times.actime = static_cast<time_t>(secs);
  times.modtime = static_cast<time_t>(secs);
  // A failing ASSERT here only returns from this helper; the calling test records the failure and
  // keeps running.
  ASSERT_EQ(utime(p.c_str(), &times), 0) << p;
}

// Only a directory named instance-* older than 24 hours goes. Here instance-123 at 25h is removed.
// The 1h directory, the plain file, "other", the one dated an hour ahead and the one exactly 24h
// old all stay.
TEST(StaleInstances, RemovesOnlyOldInstanceDirectories) {
  qor::testing::TempDir tmp;
  const fs::path app = tmp.path() / "qor-analytics";
  // Whole seconds, as utime sets them, so "exactly 24 hours" is exact.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // `dir` chooses between a directory holding a nested file and a plain file; `removed` is what
  // the check after the sweep expects.
  struct Entry {
    const char* name;
    bool dir;
    std::chrono::seconds age;
    bool removed;
  };
  const Entry kEntries[] = {
      {"instance-123", true, 25h, true},
      {"instance-456", true, 1h, false},
      {"instance-789", false, 72h, false},   // a plain file
      {"other", true, 72h, false},
      {"instance-future", true, -1h, false},  // modified "in the future"
      {"instance-edge", true, 24h, false},    // exactly 24 hours old stays
  };
  fs::create_directories(app);
  for (const auto& e : kEntries) {
    const fs::path p = app / e.name;
    if (e.dir) {
      // The nested sub/f means a removal must be recursive; an empty directory would not show
      // that.
      fs::create_directories(p / "sub");
      std::ofstream(p / "sub" / "f") << "x";
    } else {
      std::ofstream(p) << "x";
    }
    // The time is set after the contents are written, because creating sub changes the directory's
    // own modification time.
    set_mtime(p, now - e.age);
  }
  // A link named like an instance is never followed or removed.
  fs::create_directory_symlink(app / "other", app / "instance-link");

  // `now` is passed explicitly, so the default 24-hour limit is measured from the same instant the
  // ages were set from.
  const auto removed = remove_stale_instances(app, now);
  EXPECT_EQ(removed, std::vector<fs::path>{app / "instance-123"});
  for (const auto& e : kEntries) EXPECT_EQ(fs::exists(app / e.name), !e.removed) << e.name;
  // The link's target keeps its contents, so the sweep neither followed instance-link nor removed
  // "other" through it.
  EXPECT_TRUE(fs::exists(app / "other" / "sub" / "f"));
}

TEST(StaleInstances, MissingDirectoryIsNoError) {
  qor::testing::TempDir tmp;
  // A missing app directory gives an empty result, not an exception.
  EXPECT_TRUE(remove_stale_instances(tmp.path() / "nope").empty());
}

TEST(DataDirectory, InstanceDirectoryIsNamedAfterThePid) {
  EXPECT_EQ(instance_directory("/x/qor-analytics", 4242), fs::path("/x/qor-analytics/instance-4242"));
  // app_directory depends on the environment's local data directory, so only its last component is
  // checked.
  EXPECT_EQ(app_directory().filename(), "qor-analytics");
}

TEST(Compositing, ARenderNodeMeansAGpu) {
  const qor::testing::TempDir dir;
  // A missing path, an empty folder and a folder holding only card0 all give false; only a
  // renderD* entry gives true.
  EXPECT_FALSE(has_render_node(dir / "missing"));
  EXPECT_FALSE(has_render_node(dir.path()));
  std::filesystem::create_directory(dir / "card0");  // a display controller alone renders nothing
  EXPECT_FALSE(has_render_node(dir.path()));
  std::ofstream(dir / "renderD128").put('\n');
  EXPECT_TRUE(has_render_node(dir.path()));
}

TEST(ExternalLinks, OnlyHttpsGoesToTheBrowser) {
  struct Case {
    const char* uri;
    bool open;
  };
  const Case kCases[] = {
      {"https://example.com/download", true},
      {"HTTPS://example.com/", true},
      {"http://example.com/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(may_open_externally(c.uri), c.open) << c.uri;
}

TEST(Page, CarriesAPolicyThatForbidsNetworkAndPageScripts) {
  const std::string& html = page_html();
  EXPECT_NE(html.find("Content-Security-Policy"), std::string::npos);
  EXPECT_NE(html.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(html.find("script-src 'none'"), std::string::npos);
  // The page itself holds no script; the bridge arrives as a user script and must not use
  // innerHTML, so component text cannot turn into markup.
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_FALSE(assets::bridge_js().empty());
  EXPECT_EQ(assets::bridge_js().find("innerHTML"), std::string_view::npos);
}

// Jobs run off the calling thread, several at once, and one that throws does not stop its worker.
TEST(Pool, RunsJobsOnWorkersAndSurvivesAThrowingJob) {
  // Two workers, so the two meeting jobs can only meet when both run at once.
  detail::Pool pool(2);
  // The workers are detached: what the jobs touch is shared with them, so nothing they use can
  // go away under them when the test returns.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int done = 0;
    std::set<std::thread::id> threads;
    // Atomics, because the meeting jobs spin on these counts without taking the mutex.
    std::atomic<int> arrived = 0;
    std::atomic<int> closing = 0;
  };
  // Every job holds a copy of this shared_ptr, so the State lives as long as any detached worker
  // still uses it.
  auto st = std::make_shared<State>();
  auto finish = [st] {
    std::lock_guard lock(st->mu);
    st->threads.insert(std::this_thread::get_id());
    ++st->done;
    st->cv.notify_all();
  };
  // Two jobs that wait for each other prove that two workers run at once; the same at the end
  // makes sure both workers are past every earlier job (and its log line) before the test ends.
  auto meet = [finish](std::atomic<int>& count) {
    // Each meeting job adds itself and then spins for at most 5 s until its partner arrives. With
    // a single worker, the first would wait out the full 5 s before the second could start.
    ++count;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (count < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    finish();
  };
  for (int i = 0; i < 2; ++i) pool.run([st, meet] { meet(st->arrived); });
  // These two jobs throw and never call finish; they only test that the worker survives.
  pool.run([] { throw std::runtime_error("boom"); });
  pool.run([] { throw 42; });
  // 2 meeting + 100 plain + 2 closing jobs = 104 calls to finish, the count awaited below.
  for (int i = 0; i < 100; ++i) pool.run(finish);
  for (int i = 0; i < 2; ++i) pool.run([st, meet] { meet(st->closing); });
  std::unique_lock lock(st->mu);
  // Reaching 104 shows the workers kept taking jobs after both throws.
  ASSERT_TRUE(st->cv.wait_for(lock, 10s, [&] { return st->done == 104; })) << st->done;
  EXPECT_EQ(st->arrived, 2);
  EXPECT_EQ(st->closing, 2);
  // No job ran on the test thread, and exactly two distinct worker threads ran them.
  EXPECT_FALSE(st->threads.contains(std::this_thread::get_id()));
  EXPECT_EQ(st->threads.size(), 2u);
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // The previous value is kept, so the destructor can put it back or unset the variable; `name`
  // must outlive the object, and the tests pass a literal.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// For each address, the lookup with a 100 ms limit must give no scheme and return within 400 ms.
TEST(ColorScheme, ABusThatNeverAnswersCostsNoMoreThanTheLimit) {
  qor::testing::TempDir tmp;
  // A socket that accepts connections (the kernel queues them) and never says a word: the
  // handshake with it would wait for ever.
  const fs::path silent = tmp.path() / "silent";
  // A listening socket that never calls accept: the kernel completes up to 8 connections into the
  // backlog, so the connect succeeds but no handshake byte ever arrives.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path has a fixed size and must hold the terminating NUL, hence strictly less.
  ASSERT_LT(silent.string().size(), sizeof(addr.sun_path));
  std::strcpy(addr.sun_path, silent.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << std::strerror(errno);
  ASSERT_EQ(::listen(fd, 8), 0);

  // The silent socket only ends at the deadline; the missing path, the TCP port and the unparsable
  // string each fail in their own way. Together they cover every route to "no answer".
  const std::string kAddresses[] = {
      "unix:path=" + silent.string(),
      "unix:path=" + (tmp.path() / "nobody-here").string(),
      "tcp:host=127.0.0.1,port=1",
      "not an address",
  };
  for (const auto& address : kAddresses) {
    // Declared in the loop body, so each address is set for one iteration and the old value comes
    // back after it.
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", address);
    const auto t0 = std::chrono::steady_clock::now();
    const auto scheme = desktop_color_scheme(100ms);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(scheme, std::nullopt) << address;
    // The limit plus a margin for a busy machine, far below any D-Bus time-out.
    EXPECT_LT(took, 400ms) << address;
  }
  ::close(fd);
}

// ---- real windows (need a display) ----

struct DemoProps {
  std::string hostile;
  bool operator==(const DemoProps&) const = default;
};

// A component exercising each path: a counter, a controlled input and select, untrusted text,
// three kinds of link, a listener with prevent_default, and a button that opens a second window.
Element Demo(Scope& s, const DemoProps& props) {
  auto clicks = s.signal(0);
  auto text = s.signal(std::string("hello world"));
  auto choice = s.signal(std::string("b"));
  return div().cls("demo").add(
      button().id("bump").on_click([=] { clicks.update([](int& n) { ++n; }); }).add("Bump"),
      span().id("count").add(std::to_string(clicks.get())),
      // Upper-cases what the user types, so the page must put a different value back.
      input().id("field").value(text.get()).on_input([=](const std::string& v) {
        // Upper-casing makes the state differ from what was typed, so the page must write the
        // value back and keep the caret where it was.
        std::string up = v;
        std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return std::toupper(c); });
        text.set(up);
      }),
      span().id("echo").add(text.get()),
      select().id("pick").value(choice.get()).on_change([=](const std::string& v) { choice.set(v); }).add(
          option().attr("value", "a").add("A"), option().attr("value", "b").add("B")),
      span().id("picked").add(choice.get()),
      p().id("hostile").add(props.hostile),
      a().id("https-link").attr("href", "https://example.com/download").attr("target", "_blank").add("Download"),
      a().id("http-link").attr("href", "http://example.com/").attr("target", "_blank").add("Plain"),
      a().id("nav-link").attr("href", "https://example.com/elsewhere").add("Away"),
      button().id("guarded").on("click", [](const Event&) {}, {.prevent_default = true, .prevent_nav_keys = false}).add("Guarded"),
      button().id("open").on_click([&s] {
        s.open_window({.title = "second — window"}, div().id("second").add("second window"));
      }).add("Open"));
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipped rather than failed, so a headless run still runs the tests above.
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
    auto s = Shell::create();
    ASSERT_TRUE(s) << s.error();
    shell_ = std::move(*s);
    // Links and open_uri are only recorded; no browser starts during the tests.
    shell_->set_open_externally(false);
  }
  // Destroying the shell here closes its windows and drains the loop while the fixture is still
  // alive.
  void TearDown() override { shell_.reset(); }

  Window& open(Element root, WindowConfig config = {.title = "qor-analytics test"}) {
    shell_->open_window(config, std::move(root));
    // open_window appends, so the window just opened is the last one.
    Window& w = shell_->window(shell_->window_count() - 1);
    // EXPECT rather than ASSERT: on a timeout the failure is recorded and the window is still
    // returned.
    EXPECT_TRUE(shell_->spin_until([&] { return w.ready(); }, 30s)) << "the page never became ready";
    return w;
  }
  std::string eval(Window& w, const std::string& js) { return ui::shell::testing::eval(w, js); }
  // Runs `js` until it returns `want` (the page updates asynchronously).
  bool eventually(Window& w, const std::string& js, const std::string& want) {
    return ui::shell::testing::eventually(*shell_, w, js, want, 10s);
  }

  std::unique_ptr<Shell> shell_;
};

TEST_F(WindowTest, ClickUpdatesTheDomAndTextStaysText) {
  const std::string hostile = "<img src=x onerror=alert(1)>";
  Window& w = open(component(Demo, DemoProps{hostile}));
  // Polled, because the first render reaches the page asynchronously.
  eventually(w, "return document.getElementById('count').textContent;", "\"0\"");
  eval(w, "document.getElementById('bump').click();");
  eval(w, "document.getElementById('bump').click();");
  eventually(w, "return document.getElementById('count').textContent;", "\"2\"");
  EXPECT_EQ(eval(w, "return document.getElementById('hostile').textContent;"),
            support::Json(hostile).dump());
  EXPECT_EQ(eval(w, "return document.querySelectorAll('img').length;"), "0");
}

TEST_F(WindowTest, TypingKeepsTheCaretWhileTheValueIsRewritten) {
  Window& w = open(component(Demo, DemoProps{}));
  // The caret sits after "hello WX" (offset 8). Upper-casing keeps the length at 12, so after the
  // rewrite the selection must still be 8..8.
  eval(w, R"(const f = document.getElementById('field');
    f.focus(); f.value = 'hello WXorld'; f.setSelectionRange(8, 8);
    f.dispatchEvent(new Event('input', {bubbles: true}));)");
  eventually(w, "return document.getElementById('echo').textContent;", "\"HELLO WXORLD\"");
  EXPECT_EQ(eval(w, "const f = document.getElementById('field'); return [f.value, f.selectionStart, f.selectionEnd];"),
            R"(["HELLO WXORLD",8,8])");
  // A value the state accepts as typed is left alone, selection included.
  eval(w, R"(const f = document.getElementById('field');
    f.value = 'ABC'; f.setSelectionRange(1, 3);
    f.dispatchEvent(new Event('input', {bubbles: true}));)");
  eventually(w, "return document.getElementById('echo').textContent;", "\"ABC\"");
  EXPECT_EQ(eval(w, "const f = document.getElementById('field'); return [f.value, f.selectionStart, f.selectionEnd];"),
            R"(["ABC",1,3])");
}

TEST_F(WindowTest, SelectIsControlled) {
  Window& w = open(component(Demo, DemoProps{}));
  // "b" is the signal's initial value.
  eventually(w, "return document.getElementById('pick').value;", "\"b\"");
  eval(w, R"(const s = document.getElementById('pick'); s.value = 'a';
    s.dispatchEvent(new Event('change', {bubbles: true}));)");
  eventually(w, "return document.getElementById('picked').textContent;", "\"a\"");
}

TEST_F(WindowTest, PageScriptsAndNavigationsAreRefused) {
  Window& w = open(component(Demo, DemoProps{}));
  // An inline script the page would create is blocked by the policy.
  eval(w, R"(const s = document.createElement('script'); s.textContent = 'window.__pwned = 1;';
    document.head.appendChild(s);)");
  EXPECT_EQ(eval(w, "return typeof window.__pwned;"), "\"undefined\"");
  eval(w, "document.getElementById('nav-link').click();");
  eval(w, "document.getElementById('http-link').click();");
  eval(w, "document.getElementById('https-link').click();");
  // Waits only for the https link, the one click expected to reach open_uri. The plain navigation
  // and the http link record nothing, the page stays at about:blank, and there is still one
  // window.
  shell_->spin_until([&] { return !shell_->external_opens().empty(); }, 5s);
  EXPECT_EQ(shell_->external_opens(), std::vector<std::string>{"https://example.com/download"});
  EXPECT_EQ(eval(w, "return location.href;"), "\"about:blank\"");
  EXPECT_EQ(eval(w, "return document.getElementById('count') !== null;"), "true");
  EXPECT_EQ(shell_->window_count(), 1u);
  // preventDefault is a flag of the listener, applied in the page before the event is posted.
  EXPECT_EQ(eval(w, R"(const e = new MouseEvent('click', {cancelable: true});
    document.getElementById('guarded').dispatchEvent(e); return e.defaultPrevented;)"), "true");
  EXPECT_EQ(eval(w, R"(const e = new MouseEvent('click', {cancelable: true});
    document.getElementById('bump').dispatchEvent(e); return e.defaultPrevented;)"), "false");
}

TEST_F(WindowTest, OpensAnotherWindow) {
  Window& w = open(component(Demo, DemoProps{}));
  eval(w, "document.getElementById('open').click();");
  // The click reaches the runtime, and the window opens from the loop, so the test spins until it
  // is there.
  ASSERT_TRUE(shell_->spin_until([&] { return shell_->window_count() == 2; }, 10s));
  Window& second = shell_->window(1);
  EXPECT_EQ(second.title(), "second — window");
  // Only a title was given, so width and height are WindowConfig's defaults.
  EXPECT_EQ(second.config().width, 1100);
  EXPECT_EQ(second.config().height, 760);
  shell_->spin_until([&] { return second.ready(); }, 30s);
  eventually(second, "return document.getElementById('second').textContent;", "\"second window\"");
}

}  // namespace
}  // namespace qor::ui::shell

namespace qor::ui::shell {
namespace {

// From a click in the page to the patched DOM: the event goes to the runtime, the handler
// writes a cell, the flush renders and the patch comes back. Reported, with a loose bound so
// a busy machine does not fail it; the target is one frame (16 ms).
TEST_F(WindowTest, ClickToPatchedDomLatency) {
  Window& w = open(component(Demo, DemoProps{}));
  eventually(w, "return document.getElementById('count').textContent;", "\"0\"");
  std::vector<double> ms;
  for (int i = 0; i < 25; ++i) {
    // evaluate awaits the promise: it resolves at the first mutation under #count after the click,
    // with the milliseconds since the click.
    auto r = w.evaluate(R"(
      const target = document.getElementById('count');
      return await new Promise(resolve => {
        const t0 = performance.now();
        const obs = new MutationObserver(() => { obs.disconnect(); resolve(performance.now() - t0); });
        obs.observe(target, {childList: true, characterData: true, subtree: true});
        document.getElementById('bump').click();
      });)");
    ASSERT_TRUE(r) << r.error();
    ms.push_back(std::stod(*r));
  }
  std::sort(ms.begin(), ms.end());
  // Sorted, so with 25 samples index 12 is the middle value.
  const double median = ms[ms.size() / 2];
  std::printf("click to patched DOM: median %.2f ms, min %.2f ms, max %.2f ms over %zu clicks\n", median,
              ms.front(), ms.back(), ms.size());
  RecordProperty("click_to_dom_median_ms", std::to_string(median));
  EXPECT_LT(median, 100.0);
  // The count is 25 after 25 clicks, so every click produced exactly one update.
  eventually(w, "return document.getElementById('count').textContent;", "\"25\"");
}

TEST_F(WindowTest, ClipboardAndColorScheme) {
  shell_->copy_text("row — {\"a\": 1}");
  // gtk_clipboard_wait_for_text spins a nested loop until the owner answers, and the owner is this
  // same process.
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "row — {\"a\": 1}");
  g_free(text);
  // Without a portal on the bus the answer is "none", and it never waits long for it.
  const auto t0 = std::chrono::steady_clock::now();
  (void)shell_->color_scheme(25ms);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST_F(WindowTest, OpenUriIsRecordedAndAScriptedChooserAnswersFromALoopTurnOfItsOwn) {
  // With opening switched off, the URI is recorded and true is returned without launching
  // anything.
  EXPECT_TRUE(shell_->open_uri("https://portal.example/#q"));
  EXPECT_EQ(shell_->external_opens().back(), "https://portal.example/#q");

  // The outer optional scripts an answer; the inner one holds the chosen path.
  shell_->set_file_answer(std::optional<std::filesystem::path>("/tmp/t.csv"));
  std::optional<std::optional<std::filesystem::path>> got;
  shell_->choose_file(FileRequest{.action = FileRequest::Action::Save, .title = "t", .suggested_name = "t.csv",
                                  .filters = {}},
                      [&](std::optional<std::filesystem::path> p) { got = std::move(p); });
  // The scripted answer goes through post, so it cannot arrive before the loop turns.
  EXPECT_FALSE(got);  // never from inside the call
  ASSERT_TRUE(shell_->spin_until([&] { return got.has_value(); }, 5s));
  EXPECT_EQ(*got, std::filesystem::path("/tmp/t.csv"));

  // An empty inner optional stands for a cancelled dialog.
  shell_->set_file_answer(std::optional<std::filesystem::path>{});  // cancelled
  got.reset();
  shell_->choose_file(FileRequest{}, [&](std::optional<std::filesystem::path> p) { got = std::move(p); });
  ASSERT_TRUE(shell_->spin_until([&] { return got.has_value(); }, 5s));
  EXPECT_EQ(*got, std::nullopt);
}

// Without a portal GTK's own chooser dialog stands in for the desktop's: it shows what was
// asked, and its answer (here: cancelled) arrives later, from the loop.
TEST_F(WindowTest, TheRealChooserAnswersThroughTheLoop) {
  std::optional<std::optional<std::filesystem::path>> got;
  shell_->choose_file(FileRequest{.action = FileRequest::Action::Save, .title = "Export the trace",
                                  .suggested_name = "trace-x.csv", .filters = {}},
                      [&](std::optional<std::filesystem::path> p) { got = std::move(p); });
  GtkWidget* dialog = nullptr;
  // The native chooser shows up as a GtkFileChooserDialog among the toplevels; the loop spins
  // until one is visible.
  ASSERT_TRUE(shell_->spin_until(
      [&] {
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next)
          if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) dialog = GTK_WIDGET(l->data);
        g_list_free(all);
        return dialog != nullptr;
      },
      10s))
      << "no chooser dialog showed";
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Export the trace");
  gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
  EXPECT_STREQ(name, "trace-x.csv");
  g_free(name);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  // on_chooser_response posts the answer to an idle, so nothing has arrived straight after the
  // response.
  EXPECT_FALSE(got);
  ASSERT_TRUE(shell_->spin_until([&] { return got.has_value(); }, 10s));
  EXPECT_EQ(*got, std::nullopt);
}

// The web view inside the window titled `title`.
GtkWidget* view_of(const std::string& title) {
  GtkWidget* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    auto* win = GTK_WINDOW(l->data);
    const char* t = gtk_window_get_title(win);
    // The window holds the view as its direct child, so the bin's child is the view.
    if (t && title == t) found = gtk_bin_get_child(GTK_BIN(win));
  }
  g_list_free(tops);
  return found;
}

TEST_F(WindowTest, RightClickShowsNoMenu) {
  Window& w = open(component(Demo, DemoProps{}), {.title = "context menu test"});
  eventually(w, "return document.getElementById('count').textContent;", "\"0\"");
  GtkWidget* view = view_of("context menu test");
  ASSERT_NE(view, nullptr);
  // What a right click over the download link asks for: the menu WebKit would show, with
  // "download linked file" among its entries. A handled signal means it is never shown.
  WebKitContextMenu* menu = webkit_context_menu_new();
  webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(
                                       WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK));
  GdkEvent* click = gdk_event_new(GDK_BUTTON_PRESS);
  // gdk_event_free drops the event's reference to its window, hence the extra reference here.
  click->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
  click->button.button = 3;
  auto* hit = WEBKIT_HIT_TEST_RESULT(g_object_new(WEBKIT_TYPE_HIT_TEST_RESULT, "context",
                                                   WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK, "link-uri",
                                                   "https://example.com/download", nullptr));
  gboolean handled = FALSE;
  g_signal_emit_by_name(view, "context-menu", menu, click, hit, &handled);
  EXPECT_TRUE(handled);
  g_object_unref(hit);
  gdk_event_free(click);
  g_object_unref(menu);
}

// The web processes this test process started (WebKit names them WebKitWebProcess).
std::vector<pid_t> web_processes() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only numeric names under /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...; comm may hold spaces, so read after the last ')'.
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    char state = 0;
    long ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
    // Only live children of this process count, so web processes of other programs and zombies are
    // left out.
    if (ppid == ::getpid() && comm.starts_with("WebKitWebProces") && state != 'Z')
      out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

TEST_F(WindowTest, ComesBackWhenItsWebProcessDies) {
  Window& w = open(component(Demo, DemoProps{"still here"}));
  eval(w, "document.getElementById('bump').click();");
  eventually(w, "return document.getElementById('count').textContent;", "\"1\"");
  // A marker on the old page; its absence later proves the page was loaded anew.
  eval(w, "window.__old_page = true;");

  const auto pids = web_processes();
  ASSERT_FALSE(pids.empty()) << "no web process found";
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  // The window first reports not ready, then ready again once the reloaded bridge answers.
  ASSERT_TRUE(shell_->spin_until([&] { return !w.ready(); }, 10s)) << "the death went unnoticed";
  ASSERT_TRUE(shell_->spin_until([&] { return w.ready(); }, 30s)) << "the page never came back";

  // A new page, showing the tree as it was, state included, and answering events.
  eventually(w, "return typeof window.__old_page;", "\"undefined\"");
  eventually(w, "return document.getElementById('count').textContent;", "\"1\"");
  EXPECT_EQ(eval(w, "return document.getElementById('hostile').textContent;"), "\"still here\"");
  // A single #count shows the tree was sent once into the new page, not added twice.
  EXPECT_EQ(eval(w, "return document.querySelectorAll('#count').length;"), "1");
  eval(w, "document.getElementById('bump').click();");
  eventually(w, "return document.getElementById('count').textContent;", "\"2\"");
  eval(w, R"(const f = document.getElementById('field'); f.value = 'abc';
    f.dispatchEvent(new Event('input', {bubbles: true}));)");
  eventually(w, "return document.getElementById('echo').textContent;", "\"ABC\"");
}

TEST_F(WindowTest, SnapshotIsWritten) {
  Window& w = open(component(Demo, DemoProps{"snapshot"}));
  eventually(w, "return document.getElementById('hostile').textContent;", "\"snapshot\"");
  const fs::path dir = fs::path(QOR_BINARY_DIR) / "artifacts";
  fs::create_directories(dir);
  const fs::path file = dir / "shell-demo.png";
  // Removed first, so the size check can only see a file written by this run.
  fs::remove(file);
  auto r = w.snapshot_png(file);
  ASSERT_TRUE(r) << r.error();
  // More than 1000 bytes shows real image data was written, not an empty or header-only file.
  EXPECT_GT(fs::file_size(file), 1000u);
}

}  // namespace
}  // namespace qor::ui::shell
