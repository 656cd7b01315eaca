#pragma once
// State cells and derived values.
//
// Reading a cell with `get()` inside a render, a memo or a reaction subscribes that reader;
// `peek()` reads without subscribing. `set()` / `update()` mark the readers dirty; nothing
// re-renders until the runtime flushes (once per event, or on the next idle of the loop).
// Cells are handles: copies share one cell. A cell created by a component dies with it:
// writes to it after the component unmounted are ignored.
//
// A value read from a cell or a memo stays valid, and unchanged, for the rest of the handler,
// render, reaction, timer or task step that read it, whatever is written meanwhile: a cell
// holds its value as an immutable shared object, and a write puts a new object in its place
// and hands the old one to the current turn (`Turn`), which lets it go when the call from the
// main loop returns. So `const auto& v = cell.peek(); other.set(..); cell.set(..); use(v);`
// is safe. Across a `co_await`, take a copy or a `snapshot()`.
// Everything here belongs to the UI thread.
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ui/detail/failure.hpp"

namespace qor::ui {

class Runtime;

namespace detail {

class Observer;

// Keeps a replaced value until the outermost turn ends; written outside any turn, until the
// next one ends.
void retire(std::shared_ptr<const void> old);

// One call from the main loop into the runtime: a page event, a flush, a timer, a task step.
// Turns nest; values retired inside are released when the outermost one ends.
class Turn {
 public:
  Turn();
  ~Turn();
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  // Values waiting for the outermost turn to end (tests).
  static std::size_t retired();
};

class Source {
 public:
  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  virtual ~Source();
  // Subscribes the reader that is running now, if any.
  void track();
  // Marks every subscribed reader dirty.
  void notify();

 private:
  friend class Observer;
  std::vector<Observer*> observers_;
};

class Observer {
 public:
  Observer() = default;
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;
  virtual ~Observer();
  virtual void mark_dirty() = 0;
  void clear_sources();

 private:
  friend class Source;
  std::vector<Source*> sources_;
};

// Sets the running reader for its lifetime (nullptr: reads are untracked).
class Tracking {
 public:
  explicit Tracking(Observer* o);
  ~Tracking();
  Tracking(const Tracking&) = delete;
  Tracking& operator=(const Tracking&) = delete;

 private:
  Observer* saved_;
};

class CellBase : public Source {
 public:
  bool alive = true;
};

class MemoBase : public Source, public Observer, public std::enable_shared_from_this<MemoBase> {
 public:
  explicit MemoBase(Runtime* rt) : rt_(rt) {}
  void mark_dirty() override;
  // Recomputes when dirty; notifies readers only when the value changed.
  virtual void refresh() = 0;

 protected:
  Runtime* rt_;
  bool dirty_ = true;
};

}  // namespace detail

// Runs `fn` without subscribing the current reader to anything it reads.
template <class F>
decltype(auto) untracked(F&& fn) {
  detail::Tracking t(nullptr);
  return std::forward<F>(fn)();
}

template <class T>
class Signal {
  struct Cell : detail::CellBase {
    explicit Cell(T v) : value(std::make_shared<const T>(std::move(v))) {}
    std::shared_ptr<const T> value;  // never null; replaced whole, never changed in place
    void replace(T v) { detail::retire(std::exchange(value, std::make_shared<const T>(std::move(v)))); }
  };

 public:
  Signal() = default;  // a null handle; only assignment and comparison are allowed on it
  explicit Signal(T initial) : cell_(std::make_shared<Cell>(std::move(initial))) {}

  // The reference stays valid for the rest of the current turn, whatever is written.
  const T& get() const {
    cell_->track();
    return *cell_->value;
  }
  const T& peek() const { return *cell_->value; }
  const T& operator()() const { return get(); }
  // The current value as a shared object of its own: it outlives writes, turns and the cell.
  std::shared_ptr<const T> snapshot() const { return cell_->value; }

  // Ignored when the value is equal to the current one (for types with ==).
  void set(T value) const {
    if (!cell_->alive) return;
    if constexpr (std::equality_comparable<T>) {
      if (*cell_->value == value) return;
    }
    cell_->replace(std::move(value));
    cell_->notify();
  }
  // Changes a copy of the value and puts it in place; always notifies.
  template <class F>
  void update(F&& fn) const {
    if (!cell_->alive) return;
    T next = *cell_->value;
    std::forward<F>(fn)(next);
    cell_->replace(std::move(next));
    cell_->notify();
  }

  bool alive() const { return cell_ && cell_->alive; }
  explicit operator bool() const { return static_cast<bool>(cell_); }
  // Handles compare by identity: a child given the same cell is not re-rendered for it.
  bool operator==(const Signal& other) const { return cell_ == other.cell_; }

  std::shared_ptr<detail::CellBase> cell_base() const { return cell_; }

 private:
  std::shared_ptr<Cell> cell_;
};

// A derived value: recomputed when a cell (or memo) it read changes, and its readers are
// notified only when the new value differs (operator==).
template <class T>
class Memo {
  struct Node final : detail::MemoBase {
    Node(Runtime* rt, std::function<T()> f) : MemoBase(rt), fn(std::move(f)) {}
    void refresh() override {
      if (!dirty_) return;
      clear_sources();
      std::optional<T> next;
      try {
        detail::Tracking t(this);
        next.emplace(fn());
      } catch (...) {
        // Keep the last good value. What was read before the failure stays subscribed, so a
        // later change of it recomputes.
        dirty_ = false;
        detail::report_failure(rt_, "a derived value", "", std::current_exception());
        if (!value) {
          failed_ = true;
          throw;
        }
        return;
      }
      dirty_ = false;
      if (!value || !(*value == *next)) {
        // The first value is read by whoever asked for it; readers that met a failure before
        // any value existed are told when one arrives.
        const bool tell = value != nullptr || failed_;
        detail::retire(std::exchange(value, std::make_shared<const T>(std::move(*next))));
        failed_ = false;
        if (tell) notify();
      }
    }
    std::function<T()> fn;
    std::shared_ptr<const T> value;  // replaced whole, like a cell's
    bool failed_ = false;
  };

 public:
  Memo() = default;
  Memo(Runtime& rt, std::function<T()> fn) : node_(std::make_shared<Node>(&rt, std::move(fn))) {}

  const T& get() const {
    try {
      node_->refresh();
    } catch (...) {
      node_->track();  // a reader that met the failure hears of a later value
      throw;
    }
    node_->track();
    return *node_->value;
  }
  const T& peek() const {
    node_->refresh();
    return *node_->value;
  }
  const T& operator()() const { return get(); }
  bool operator==(const Memo& other) const { return node_ == other.node_; }

  // The function used by the next recomputation (components hand in their latest closure).
  void replace_fn(std::function<T()> fn) const { node_->fn = std::move(fn); }

 private:
  std::shared_ptr<Node> node_;
};

}  // namespace qor::ui
