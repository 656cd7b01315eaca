#pragma once
// A shared immutable value for props. Copies share one value; two handles compare equal at once
// when they share it (identity), and otherwise by value. Passing a trace of 5,000 cards or the
// scanned tables down through several components therefore neither copies them nor compares
// them deeply as long as the owner hands on the same handle.
//
//   Shared<Trace> t(std::move(trace));   // once, where the value is made
//   TraceViewProps{.trace = t, ...}      // cheap to copy and to compare
#include <memory>
#include <utility>

namespace qor::ui {

template <class T>
class Shared {
 public:
  Shared() : p_(empty()) {}
  explicit Shared(T value) : p_(std::make_shared<const T>(std::move(value))) {}

  const T& get() const { return *p_; }
  const T& operator*() const { return *p_; }
  const T* operator->() const { return p_.get(); }

  // Same value object: equal without looking inside.
  bool same(const Shared& o) const { return p_ == o.p_; }
  bool operator==(const Shared& o) const { return p_ == o.p_ || *p_ == *o.p_; }

 private:
  // All default handles share one empty value, so they compare equal by identity.
  static const std::shared_ptr<const T>& empty() {
    static const std::shared_ptr<const T> e = std::make_shared<const T>();
    return e;
  }
  std::shared_ptr<const T> p_;
};

}  // namespace qor::ui
