#pragma once
// "Only the newest outcome writes", as one call. A screen keeps one `Latest` per kind of work
// (scans, follows, searches...). Each start takes a ticket; when the work ends it asks its
// ticket whether it is still the newest and drops its outcome if not:
//
//   auto& scans = s.ref<Latest>();          // one per component, kept across renders
//   ...
//   Task<> scan(Latest::Ticket t, ...) {
//     auto r = co_await blocking(job);
//     if (!t.current()) co_return;          // a newer scan started meanwhile
//     tables.set(...);
//   }
//   s.spawn(scan(scans.next(), ...));
//
// A ticket may be copied into a blocking job: `current()` is safe from any thread, so a long
// job can stop early once it is no longer current. `busy()` tells whether the newest ticket has
// not yet been marked done, which is what a busy flag should follow when works overlap.
#include <atomic>
#include <cstdint>
#include <memory>

namespace qor::ui {

class Latest {
  struct State {
    std::atomic<std::uint64_t> newest{0};
    std::atomic<std::uint64_t> done{0};  // the newest number that has finished
  };

 public:
  class Ticket {
   public:
    Ticket() = default;
    // True while no newer ticket has been taken from the same Latest.
    bool current() const { return s_ && s_->newest.load(std::memory_order_acquire) == n_; }
    // Marks this work as finished; when it is the newest, the kind is no longer busy.
    void finish() const {
      if (!s_) return;
      std::uint64_t seen = s_->done.load();
      while (seen < n_ && !s_->done.compare_exchange_weak(seen, n_)) {
      }
    }

   private:
    friend class Latest;
    Ticket(std::shared_ptr<State> s, std::uint64_t n) : s_(std::move(s)), n_(n) {}
    std::shared_ptr<State> s_;
    std::uint64_t n_ = 0;
  };

  Latest() : s_(std::make_shared<State>()) {}
  // A new ticket; every earlier one stops being current. Latest is a handle: copies share one
  // sequence, so a const handle takes tickets too.
  Ticket next() const { return Ticket(s_, s_->newest.fetch_add(1) + 1); }
  // Some started work has not finished, or a newer one than the last finished is running.
  bool busy() const { return s_->done.load() < s_->newest.load(); }
  // Makes every outstanding ticket stale without starting anything (e.g. leaving a view).
  void drop_all() const { s_->newest.fetch_add(1); s_->done.store(s_->newest.load()); }

 private:
  std::shared_ptr<State> s_;
};

}  // namespace qor::ui
