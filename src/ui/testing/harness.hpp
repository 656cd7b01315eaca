#pragma once
// Headless test harness: mounts a component with a manual clock and an inline blocking pool,
// finds nodes by class, tag or text, clicks, types, presses Enter, advances time and renders
// the page to HTML.
//
//   Harness h(component(Welcome, WelcomeProps{...}));
//   EXPECT_EQ(h.text(".az-status"), "Connected: Alice");
//   h.select("select", "ws-1");
//   h.click_text("Connect →");
//   h.advance(std::chrono::seconds(5));
//
// Every action ends by settling: posted work (task resumptions) runs and the runtime flushes
// until nothing is left that does not need the clock to move. Blocking jobs run inline at
// once unless `hold_jobs(true)` keeps them queued until `run_jobs()`, which lets a test look at
// the "still working" state of a screen.
// A selector is a tag and/or classes ("button", ".btn-primary", "button.btn.btn-small") or
// "#id"; a missing node fails the calling test with the page's HTML in the message.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/platform.hpp"
#include "ui/runtime.hpp"

namespace qor::ui::testing {

struct OpenedWindow {
  WindowConfig config;
  Element root;
};

class Harness : public Platform, public View {
 public:
  Harness();
  explicit Harness(Element root);
  ~Harness() override;

  void mount(Element root);
  void unmount();
  Runtime& runtime() { return *runtime_; }
  Root& root();

  // ---- time and work ----
  std::chrono::milliseconds now() const { return now_; }
  // Moves the clock, firing due timers in order (each followed by settling).
  void advance(std::chrono::milliseconds by);
  void settle();
  void hold_jobs(bool hold) { hold_jobs_ = hold; }
  // Runs the queued blocking jobs (and settles). Returns how many ran.
  int run_jobs();
  // Runs one queued job, by its place in the queue (0: the oldest), and settles. Lets a test end
  // overlapping jobs in any order.
  bool run_job(std::size_t index);
  std::size_t pending_jobs() const { return jobs_.size(); }
  std::size_t pending_timers() const { return timers_.size(); }

  // ---- reading the page ----
  std::vector<DomNode> find_all(std::string_view selector) const;
  std::optional<DomNode> find(std::string_view selector) const;
  // The nodes matching `inner` below the first node matching `outer`.
  std::vector<DomNode> find_all_below(std::string_view outer, std::string_view inner) const;
  bool exists(std::string_view selector) const { return find(selector).has_value(); }
  // The first node matching, or a test failure.
  DomNode get(std::string_view selector) const;
  // The innermost element whose whole text equals `text`.
  std::optional<DomNode> find_text(std::string_view text) const;
  DomNode get_text(std::string_view text) const;
  std::string text(std::string_view selector) const { return get(selector).text_content(); }
  std::string html() const;

  // ---- acting (each settles afterwards) ----
  void dispatch(const DomNode& node, const Event& event);
  void click(std::string_view selector);
  void click(const DomNode& node);
  void click_text(std::string_view text);
  // An input event carrying the whole new value, as the page sends it after a keystroke.
  void type(std::string_view selector, std::string_view value);
  // A change event (selects, checkboxes).
  void select(std::string_view selector, std::string_view value);
  void press_enter(std::string_view selector);
  // A keydown on the node, with the modifier bits of Event::mods (kInField is added for a text
  // field, as the page does).
  void press_key(std::string_view selector, std::string_view key, unsigned mods = 0);
  void press_key(const DomNode& node, std::string_view key, unsigned mods = 0);

  // ---- what the program asked of its surroundings ----
  std::vector<std::string> scripts;   // run_script, in order
  std::vector<std::string> patches;   // every patch sent
  std::vector<OpenedWindow> windows;  // open_window
  std::vector<std::string> copied;    // copy_text
  bool clipboard_works = true;        // false: copy_text fails and copies nothing
  // Runs inside copy_text, as whatever a nested main loop would run while the clipboard is
  // stored (a click elsewhere, a closed window).
  std::function<void()> during_copy;
  std::int64_t unix_start = 1'765'800'000;  // now_seconds() at clock 0 (2025-12-15T12:00:00Z)
  std::optional<ColorScheme> color_scheme_answer;  // what color_scheme() answers
  std::vector<std::string> opened_uris;  // open_uri, in order
  bool open_uri_works = true;            // false: open_uri fails (and records nothing)
  // choose_file: every request, and the scripted answer each one gets (none: cancelled),
  // handed back from a posted turn as the desktop's dialog does.
  std::vector<FileRequest> file_requests;
  std::optional<std::filesystem::path> file_answer;

  // Platform
  void post(std::function<void()> fn) override;
  TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> fn) override;
  void cancel_timer(TimerId id) override;
  void run_blocking(std::function<void()> job) override;
  void open_window(const WindowConfig& config, Element root) override;
  bool copy_text(const std::string& text) override;
  std::int64_t now_seconds() override { return unix_start + now_.count() / 1000; }
  std::optional<ColorScheme> color_scheme(std::chrono::milliseconds timeout) override;
  bool open_uri(const std::string& uri) override;
  void choose_file(const FileRequest& request, FileChosen done) override;
  // View
  void apply_patch(const std::string& patch_json) override;
  void run_script(const std::string& js) override;

 private:
  struct Timer {
    std::chrono::milliseconds due;
    std::function<void()> fn;
  };
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<Root> root_;
  std::chrono::milliseconds now_{0};
  std::deque<std::function<void()>> posted_;
  std::deque<std::function<void()>> jobs_;
  std::map<TimerId, Timer> timers_;
  TimerId next_timer_ = 1;
  bool hold_jobs_ = false;
  std::uint64_t seq_ = 0;
};

// Matches one node against a selector (see above).
bool matches(const DomNode& node, std::string_view selector);

}  // namespace qor::ui::testing
