/*
 * Parses a --query string into a tree of Node values with a recursive-descent Parser, then
 * evaluates that tree against a JSON value. The whole tree is built before any data is looked at,
 * so a syntax error is reported even when the data would never reach the bad part. A parse error
 * travels as a thrown Failure that jmespath turns into the error side of its result. Evaluation
 * answers null wherever a field, an index or a left side is missing.
 */
#include "az/jmespath.hpp"

#include <memory>
#include <vector>

namespace qor::azstandin {

namespace {

// Which members matter depends on kind: Sub and Projection use left and right, Index uses index,
// Field uses name, and Hash uses pairs in the order they were written.
struct Node {
  enum class Kind { Current, Field, Index, Sub, Projection, Hash };
  Kind kind = Kind::Current;
  std::string name;  // Field
  long index = 0;    // Index
  std::unique_ptr<Node> left, right;
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> pairs;  // Hash
};
using NodePtr = std::unique_ptr<Node>;

NodePtr make(Node::Kind kind) {
  auto n = std::make_unique<Node>();
  n->kind = kind;
  return n;
}

NodePtr join(Node::Kind kind, NodePtr left, NodePtr right) {
  auto n = make(kind);
  n->left = std::move(left);
  n->right = std::move(right);
  return n;
}

// Thrown by Parser::fail and caught in jmespath, which turns it into the error string.
struct Failure {
  std::string message;
};

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // Trailing spaces are allowed, but anything else left over fails: "a b" stops after "a" and
  // fails at position 2.
  NodePtr parse() {
    NodePtr n = expression();
    skip();
    if (i_ != s_.size()) fail();
    return n;
  }

 private:
  [[noreturn]] void fail() {
    throw Failure{"invalid jmespath_type value: '" + std::string(s_) + "' (at position " + std::to_string(i_) + ")"};
  }
  void skip() {
    while (i_ < s_.size() && s_[i_] == ' ') ++i_;
  }
  // Skips spaces first but never consumes the token, so each caller advances i_ by the token's
  // length itself.
  bool at(std::string_view t) {
    skip();
    return s_.substr(i_, t.size()) == t;
  }
  void expect(std::string_view t) {
    if (!at(t)) fail();
    i_ += t.size();
  }

  // The quoted form takes every character up to the next quote, so a key with spaces works. The
  // unquoted form needs letters, digits or underscores and may not start with a digit, so "1a" and
  // an empty name both fail.
  std::string identifier() {
    skip();
    if (i_ < s_.size() && s_[i_] == '"') {
      std::string out;
      ++i_;
      while (i_ < s_.size() && s_[i_] != '"') out += s_[i_++];
      expect("\"");
      return out;
    }
    const std::size_t start = i_;
    while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) ++i_;
    if (i_ == start || std::isdigit(static_cast<unsigned char>(s_[start]))) fail();
    return std::string(s_.substr(start, i_ - start));
  }

  NodePtr hash() {
    expect("{");
    auto n = make(Node::Kind::Hash);
    do {
      std::string key = identifier();
      expect(":");
      n->pairs.emplace_back(std::move(key), expression());
    } while (at(",") && (++i_, true));
    expect("}");
    return n;
  }

  // What may follow a "." : a field or a multi-select hash.
  NodePtr after_dot() {
    if (at("{")) return hash();
    auto n = make(Node::Kind::Field);
    n->name = identifier();
    return n;
  }

  NodePtr primary() {
    if (at("@")) {
      ++i_;
      return make(Node::Kind::Current);
    }
    if (at("{")) return hash();
    // The "[" is left in place so that rest() reads it as a projection or an index on the current
    // value.
    if (at("[")) return make(Node::Kind::Current);  // "[]" or "[0]" applied to the input
    auto n = make(Node::Kind::Field);
    n->name = identifier();
    return n;
  }

  // A projection's right side runs up to the next "[]", which then flattens the whole
  // projection's result: a[].b[] is every b of every a, in one list.
  NodePtr rest(NodePtr base, bool in_projection = false) {
    for (;;) {
      if (at("[]")) {
        if (in_projection) return base;
        i_ += 2;
        base = join(Node::Kind::Projection, std::move(base), rest(make(Node::Kind::Current), true));
      } else if (at("[")) {
        ++i_;
        skip();
        const std::size_t start = i_;
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
        // A bare "-" or an empty "[]" leaves no digits, and either one fails here.
        if (i_ == start) fail();
        auto index = make(Node::Kind::Index);
        index->index = std::stol(std::string(s_.substr(start, i_ - start)));
        expect("]");
        base = join(Node::Kind::Sub, std::move(base), std::move(index));
      } else if (at(".")) {
        ++i_;
        base = join(Node::Kind::Sub, std::move(base), after_dot());
      } else {
        return base;
      }
    }
  }

  NodePtr expression() { return rest(primary()); }

  std::string_view s_;
  std::size_t i_ = 0;
};

Json eval(const Node& n, const Json& v) {
  switch (n.kind) {
    case Node::Kind::Current:
      return v;
    case Node::Kind::Field:
      if (v.is_object()) {
        auto it = v.find(n.name);
        if (it != v.end()) return *it;
      }
      return nullptr;
    case Node::Kind::Index: {
      if (!v.is_array()) return nullptr;
      const long size = static_cast<long>(v.size());
      // A negative index counts from the end: for 3 elements, -1 gives 2, and -4 gives -1, which
      // is out of range and yields null.
      const long i = n.index < 0 ? size + n.index : n.index;
      return i >= 0 && i < size ? v[static_cast<std::size_t>(i)] : Json();
    }
    case Node::Kind::Sub: {
      const Json left = eval(*n.left, v);
      // A null left side ends the chain, so "a.b.c" on {} is null rather than a failure.
      if (left.is_null()) return nullptr;
      return eval(*n.right, left);
    }
    case Node::Kind::Projection: {
      const Json left = eval(*n.left, v);
      // Array elements are flattened one level before the right side runs, and null results are
      // dropped. For {"a":[{"b":[1,2]},{"b":[3]}]} the inner projection of a[].b[] gives
      // [[1,2],[3]], and the outer one gives [1,2,3].
      if (!left.is_array()) return nullptr;
      Json flat = Json::array();
      for (const auto& e : left) {
        if (e.is_array()) {
          for (const auto& x : e) flat.push_back(x);
        } else {
          flat.push_back(e);
        }
      }
      Json out = Json::array();
      for (const auto& e : flat) {
        Json r = eval(*n.right, e);
        if (!r.is_null()) out.push_back(std::move(r));
      }
      return out;
    }
    case Node::Kind::Hash: {
      // Every key is kept even when its expression is null, so {x:missing} on {} gives {"x":null}.
      if (v.is_null()) return nullptr;
      Json out = Json::object();
      for (const auto& [key, expr] : n.pairs) out[key] = eval(*expr, v);
      return out;
    }
  }
  return nullptr;
}

}  // namespace

std::expected<Json, std::string> jmespath(std::string_view expression, const Json& data) {
  try {
    const NodePtr root = Parser(expression).parse();
    return eval(*root, data);
  } catch (const Failure& f) {
    return std::unexpected(f.message);
  }
}

}  // namespace qor::azstandin
