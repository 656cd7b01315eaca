#include "ui/reactive.hpp"

#include <algorithm>

#include "ui/detail/runtime_internal.hpp"

namespace qor::ui::detail {

namespace {
thread_local Observer* g_current = nullptr;
thread_local int g_turns = 0;
thread_local std::vector<std::shared_ptr<const void>> g_retired;

void release_retired() {
  // Letting a value go may run destructors that retire more (a value holding cells).
  while (!g_retired.empty()) {
    auto batch = std::move(g_retired);
    g_retired.clear();
  }
}
}  // namespace

void retire(std::shared_ptr<const void> old) {
  // Outside any turn (a test writing a cell by hand) it waits for the next turn to end.
  if (old) g_retired.push_back(std::move(old));
}

Turn::Turn() { ++g_turns; }
Turn::~Turn() {
  if (--g_turns == 0) release_retired();
}
std::size_t Turn::retired() { return g_retired.size(); }

Source::~Source() {
  for (Observer* o : observers_) std::erase(o->sources_, this);
}

void Source::track() {
  Observer* o = g_current;
  if (!o) return;
  // Readers read few cells; a linear check keeps one link per pair.
  if (std::find(o->sources_.begin(), o->sources_.end(), this) != o->sources_.end()) return;
  o->sources_.push_back(this);
  observers_.push_back(o);
}

void Source::notify() {
  // mark_dirty never unsubscribes, but copy anyway: an observer may be destroyed by a
  // callback in a future change and this keeps the loop safe.
  auto observers = observers_;
  for (Observer* o : observers) o->mark_dirty();
}

Observer::~Observer() { clear_sources(); }

void Observer::clear_sources() {
  for (Source* s : sources_) std::erase(s->observers_, this);
  sources_.clear();
}

Tracking::Tracking(Observer* o) : saved_(g_current) { g_current = o; }
Tracking::~Tracking() { g_current = saved_; }

void MemoBase::mark_dirty() {
  if (dirty_) return;
  dirty_ = true;
  schedule_memo(rt_, weak_from_this());
}

}  // namespace qor::ui::detail
