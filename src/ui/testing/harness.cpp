/*
 * Stands in for both the runtime's platform and its view in tests: posted callbacks, blocking
 * jobs, timers, clipboard, URI, file-chooser and window requests, patches and scripts are recorded
 * in its own members instead of being done. Nothing queued runs by itself. `settle` drains posted
 * work first, then jobs unless they are held, then flushes the runtime while it is dirty.
 * `advance` moves a manual clock and fires due timers in due order, settling after each one.
 * Queries read the mounted root's DOM with a small selector syntax, and the event helpers dispatch
 * through the root and then settle.
 */
#include "ui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

namespace qor::ui::testing {

namespace {

// Walks depth-first in document order, testing the node itself before its children.
void collect(const DomNode& n, std::string_view selector, std::vector<DomNode>& out) {
  if (!n.is_text && matches(n, selector)) out.push_back(n);
  for (const auto& c : n.children) collect(c, selector, out);
}

// Children are searched before the node itself, so the deepest element whose whole text equals
// `text` wins, and among siblings the first one does.
const DomNode* innermost_with_text(const DomNode& n, std::string_view text) {
  if (n.is_text) return nullptr;
  for (const auto& c : n.children)
    if (const DomNode* hit = innermost_with_text(c, text)) return hit;
  return n.text_content() == text ? &n : nullptr;
}

// The throw ends the calling query, which has no node to return. The page HTML is printed with the
// failure.
[[noreturn]] void fail(const std::string& what, const std::string& html) {
  ADD_FAILURE() << what << "\npage: " << html;
  throw std::runtime_error(what);
}

}  // namespace

// Accepts "#id", "tag", ".class" and "tag.a.b", with every listed class required; there are no
// descendant selectors. For example, "button.primary.big" needs tag button and both classes.
// "#a.b" compares the whole "a.b" with the id. Empty selectors and text nodes never match.
bool matches(const DomNode& node, std::string_view selector) {
  if (node.is_text || selector.empty()) return false;
  if (selector.front() == '#') {
    const std::string* id = node.attr("id");
    return id && *id == selector.substr(1);
  }
  auto dot = selector.find('.');
  std::string_view tag = selector.substr(0, dot);
  if (!tag.empty() && tag != node.tag) return false;
  while (dot != std::string_view::npos) {
    selector.remove_prefix(dot + 1);
    dot = selector.find('.');
    if (!node.has_class(selector.substr(0, dot))) return false;
  }
  return true;
}

Harness::Harness() : runtime_(std::make_unique<Runtime>(*this)) { runtime_->set_strict_hooks(true); }

Harness::Harness(Element root) : Harness() { mount(std::move(root)); }

Harness::~Harness() {
  // The root is released before the runtime that mounted it.
  root_.reset();
  runtime_.reset();
}

void Harness::mount(Element root) {
  // The old tree goes first, so its unmount work runs before the new mount. `settle` then runs
  // what mounting queued, such as on_mount tasks.
  root_.reset();
  root_ = runtime_->mount(std::move(root), *this);
  settle();
}

void Harness::unmount() {
  root_.reset();
  settle();
}

Root& Harness::root() {
  if (!root_) throw std::logic_error("nothing is mounted");
  return *root_;
}

void Harness::settle() {
  // Bounded, so a task that posts forever fails the test instead of hanging it.
  for (int round = 0; round < 10000; ++round) {
    if (!posted_.empty()) {
      auto fn = std::move(posted_.front());
      posted_.pop_front();
      fn();
      continue;
    }
    if (!hold_jobs_ && !jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      job();
      continue;
    }
    if (runtime_->dirty()) {
      runtime_->flush();
      continue;
    }
    return;
  }
  ADD_FAILURE() << "the page never settled (work keeps posting more work)";
}

// Pending work is settled first. Timers started by a fired callback are due relative to the
// updated `now_`, so any that fall within `target` also fire during this call. Finally the clock
// lands exactly on `target`.
void Harness::advance(std::chrono::milliseconds by) {
  const auto target = now_ + by;
  settle();
  for (;;) {
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
      if (it->second.due <= target && (next == timers_.end() || it->second.due < next->second.due))
        next = it;
    if (next == timers_.end()) break;
    now_ = next->second.due;
    auto fn = std::move(next->second.fn);
    timers_.erase(next);
    fn();
    settle();
  }
  now_ = target;
}

int Harness::run_jobs() {
  int n = 0;
  // Runs every queued job even when jobs are held, including jobs that are queued meanwhile; the
  // count is the number of jobs taken.
  while (!jobs_.empty()) {
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    job();
    ++n;
  }
  const bool hold = hold_jobs_;
  settle();
  hold_jobs_ = hold;
  return n;
}

bool Harness::run_job(std::size_t index) {
  // An index past the queue runs nothing and returns false.
  if (index >= jobs_.size()) return false;
  auto job = std::move(jobs_[index]);
  jobs_.erase(jobs_.begin() + static_cast<std::ptrdiff_t>(index));
  job();
  const bool hold = hold_jobs_;
  settle();
  hold_jobs_ = hold;
  return true;
}

std::vector<DomNode> Harness::find_all(std::string_view selector) const {
  std::vector<DomNode> out;
  if (!root_) return out;
  for (const auto& n : root_->dom()) collect(n, selector, out);
  return out;
}

std::vector<DomNode> Harness::find_all_below(std::string_view outer, std::string_view inner) const {
  std::vector<DomNode> out;
  // Searches only below the first match of `outer`; `outer` itself is never a candidate.
  if (auto n = find(outer))
    for (const auto& c : n->children) collect(c, inner, out);
  return out;
}

std::optional<DomNode> Harness::find(std::string_view selector) const {
  auto all = find_all(selector);
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

DomNode Harness::get(std::string_view selector) const {
  auto n = find(selector);
  if (!n) fail("no node matches \"" + std::string(selector) + "\"", html());
  return *n;
}

std::optional<DomNode> Harness::find_text(std::string_view text) const {
  if (!root_) return std::nullopt;
  for (const auto& n : root_->dom())
    if (const DomNode* hit = innermost_with_text(n, text)) return *hit;
  return std::nullopt;
}

DomNode Harness::get_text(std::string_view text) const {
  auto n = find_text(text);
  if (!n) fail("no element has the text \"" + std::string(text) + "\"", html());
  return *n;
}

std::string Harness::html() const { return root_ ? root_->html() : std::string(); }

void Harness::dispatch(const DomNode& node, const Event& event) {
  // Every dispatched event gets the next sequence number.
  root().dispatch(node.id, event, ++seq_);
  settle();
}

void Harness::click(std::string_view selector) { click(get(selector)); }

void Harness::click(const DomNode& node) {
  // A disabled button takes no clicks in a real page either.
  if (node.attr("disabled")) return;
  dispatch(node, Event{"click", "", ""});
}

void Harness::click_text(std::string_view text) { click(get_text(text)); }

void Harness::type(std::string_view selector, std::string_view value) {
  dispatch(get(selector), Event{"input", std::string(value), ""});
}

void Harness::select(std::string_view selector, std::string_view value) {
  dispatch(get(selector), Event{"change", std::string(value), ""});
}

void Harness::press_enter(std::string_view selector) { press_key(selector, "Enter"); }

void Harness::press_key(std::string_view selector, std::string_view key, unsigned mods) {
  press_key(get(selector), key, mods);
}

void Harness::press_key(const DomNode& n, std::string_view key, unsigned mods) {
  const std::string* v = n.prop("value");
  const bool field = n.tag == "input" || n.tag == "textarea" || n.tag == "select";
  // The event carries the node's current value, and is flagged `kInField` for input, textarea and
  // select.
  dispatch(n, Event{"keydown", v ? *v : std::string(), std::string(key), mods | (field ? Event::kInField : 0u)});
}

void Harness::post(std::function<void()> fn) { posted_.push_back(std::move(fn)); }

TimerId Harness::start_timer(std::chrono::milliseconds delay, std::function<void()> fn) {
  // Ids come from an increasing counter, and due times are on the manual clock.
  TimerId id = next_timer_++;
  timers_.emplace(id, Timer{now_ + delay, std::move(fn)});
  return id;
}

void Harness::cancel_timer(TimerId id) { timers_.erase(id); }

void Harness::run_blocking(std::function<void()> job) { jobs_.push_back(std::move(job)); }

void Harness::open_window(const WindowConfig& config, Element root) {
  windows.push_back(OpenedWindow{config, std::move(root)});
}

bool Harness::copy_text(const std::string& text) {
  if (!clipboard_works) return false;
  copied.push_back(text);
  // The hook is cleared before it is called, so it runs once per setting and may install another.
  if (during_copy) std::exchange(during_copy, nullptr)();
  return true;
}

std::optional<ColorScheme> Harness::color_scheme(std::chrono::milliseconds) { return color_scheme_answer; }

bool Harness::open_uri(const std::string& uri) {
  if (!open_uri_works) return false;
  opened_uris.push_back(uri);
  return true;
}

void Harness::choose_file(const FileRequest& request, FileChosen done) {
  file_requests.push_back(request);
  // `file_answer` is copied now, and `done` runs only on the next settle, never inside this call.
  post([done = std::move(done), answer = file_answer] { done(answer); });
}

void Harness::apply_patch(const std::string& patch_json) { patches.push_back(patch_json); }

void Harness::run_script(const std::string& js) { scripts.push_back(js); }

}  // namespace qor::ui::testing
