#include "ui/reactive.hpp"

#include <algorithm>

#include "ui/runtime_internal.hpp"

namespace qor::ui::detail {

namespace {
thread_local Observer* g_current = nullptr;
}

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
