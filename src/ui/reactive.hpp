#pragma once
// State cells and derived values.
//
// Reading a cell with `get()` inside a render, a memo or a reaction subscribes that reader;
// `peek()` reads without subscribing. `set()` / `update()` mark the readers dirty; nothing
// re-renders until the runtime flushes (once per event, or on the next idle of the loop).
// Cells are handles: copies share one cell. A cell created by a component dies with it:
// writes to it after the component unmounted are ignored.
// Everything here belongs to the UI thread.
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qor::ui {

class Runtime;

namespace detail {

class Observer;

// Logs a derived value whose function threw (the runtime's log).
void report_memo_failure(Runtime* rt, std::exception_ptr e);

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
  bool reads_anything() const { return !sources_.empty(); }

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
  bool dirty() const { return dirty_; }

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
    explicit Cell(T v) : value(std::move(v)) {}
    T value;
  };

 public:
  Signal() = default;  // a null handle; only assignment and comparison are allowed on it
  explicit Signal(T initial) : cell_(std::make_shared<Cell>(std::move(initial))) {}

  // The reference stays valid until the next write.
  const T& get() const {
    cell_->track();
    return cell_->value;
  }
  const T& peek() const { return cell_->value; }
  const T& operator()() const { return get(); }

  // Ignored when the value is equal to the current one (for types with ==).
  void set(T value) const {
    if (!cell_->alive) return;
    if constexpr (std::equality_comparable<T>) {
      if (cell_->value == value) return;
    }
    cell_->value = std::move(value);
    cell_->notify();
  }
  // Changes the value in place; always notifies.
  template <class F>
  void update(F&& fn) const {
    if (!cell_->alive) return;
    std::forward<F>(fn)(cell_->value);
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
        detail::report_memo_failure(rt_, std::current_exception());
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
        const bool tell = value.has_value() || failed_;
        value = std::move(next);
        failed_ = false;
        if (tell) notify();
      }
    }
    std::function<T()> fn;
    std::optional<T> value;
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
