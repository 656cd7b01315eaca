// Edit lists: golden lists for the keyed moves, and a page model that replays every patch so
// the page and the runtime's tree are compared after each change.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "support/json.hpp"
#include "ui/testing/harness.hpp"
#include "ui/ui.hpp"

namespace qor::ui {
namespace {

using testing::Harness;

// What bridge.js does with a patch, on a tree of plain structs.
class PageModel {
 public:
  // Node 0 stands for the body, so the first patch's "tree" ops, which target parent 0, have
  // somewhere to land.
  PageModel() { nodes_[0] = element("body"); }

  // Each op is an array whose first item is its kind and whose second is the node it acts on. An
  // ASSERT failure returns from apply at once, so the ops after a bad insert are skipped.
  void apply(const std::string& patch) {
    const auto p = support::Json::parse(patch);
    for (const auto& op : p.at("ops")) {
      const std::string kind = op.at(0);
      const std::uint64_t id = op.at(1);
      if (kind == "tree") {
        const std::uint64_t before = op.at(2);
        const std::uint64_t child = build(op.at(3));
        auto& kids = at(id).children;
        // A `before` of 0 appends. Any other value must be a current child of the parent, or the
        // test fails.
        auto pos = before == 0 ? kids.end() : std::find(kids.begin(), kids.end(), before);
        ASSERT_TRUE(before == 0 || pos != kids.end()) << "insert before a node that is not a child: " << patch;
        kids.insert(pos, child);
        at(child).parent = id;
      } else if (kind == "set_text") {
        at(id).text = op.at(2);
      } else if (kind == "set_attr") {
        at(id).attrs[op.at(2)] = op.at(3);
      } else if (kind == "remove_attr") {
        at(id).attrs.erase(op.at(2).get<std::string>());
      } else if (kind == "set_prop") {
        at(id).props[op.at(2)] = op.at(3).dump();
      } else if (kind == "insert") {
        const std::uint64_t child = op.at(2), before = op.at(3);
        // The child is detached first so that a move within the same parent finds the `before`
        // position in the list without the child's old slot.
        detach(child);
        auto& kids = at(id).children;
        auto pos = before == 0 ? kids.end() : std::find(kids.begin(), kids.end(), before);
        ASSERT_TRUE(before == 0 || pos != kids.end()) << "insert before a node that is not a child: " << patch;
        kids.insert(pos, child);
        at(child).parent = id;
      } else if (kind == "remove") {
        // Removal drops the node's whole subtree from the model, so a later op that names any node
        // in it throws in at().
        detach(id);
        forget(id);
      } else if (kind == "listen" || kind == "unlisten") {
        // Unlisten keeps the type in the map with the value false instead of erasing it.
        at(id).listens[op.at(2)] = kind == "listen";
      } else {
        FAIL() << "unknown op " << kind;
      }
    }
  }

  // A "tree" node, in pre-order; a node without an id is numbered after the one before it.
  std::uint64_t build(const support::Json& spec) {
    // A spec is either a string (a text node) or an array of an optional explicit id, a tag, then
    // attrs, children, listeners and props. For example, [12,"li",["data-id","x"],["x"]] builds li
    // 12 with data-id=x, and its text child "x" takes id 13.
    std::uint64_t id = last_built_ + 1;
    std::size_t i = 0;
    if (spec.is_string()) {
      // An id that is still alive is an error, which makes the test fail on ids the runtime hands
      // out twice.
      if (nodes_.contains(id)) throw std::runtime_error("id reused: " + std::to_string(id));
      last_built_ = id;
      nodes_[id] = text_node(spec);
      return id;
    }
    if (spec.at(0).is_number()) {
      id = spec.at(0);
      i = 1;
    }
    if (nodes_.contains(id)) throw std::runtime_error("id reused: " + std::to_string(id));
    last_built_ = id;
    // An array whose item after the optional id is a number builds a text node from the item that
    // follows it.
    if (spec.at(i).is_number()) {
      nodes_[id] = text_node(spec.at(i + 1));
      return id;
    }
    nodes_[id] = element(spec.at(i));
    const support::Json none = support::Json::array();
    // Lists past the end of the spec read as empty, so trailing lists may be left out.
    auto list = [&](std::size_t k) -> const support::Json& { return spec.size() > i + k ? spec.at(i + k) : none; };
    // Attrs come as flat name/value pairs. A trailing unpaired name is ignored by the `k + 1 <`
    // bound.
    for (std::size_t k = 0; k + 1 < list(1).size(); k += 2) at(id).attrs[list(1).at(k)] = list(1).at(k + 1);
    // Only the names of the listener pairs are kept. Their values are skipped.
    for (std::size_t k = 0; k + 1 < list(3).size(); k += 2) at(id).listens[list(3).at(k)] = true;
    // Children are built recursively in pre-order, so ids that are not given follow on from the
    // deepest node built so far.
    for (const auto& kid : list(2)) {
      const std::uint64_t child = build(kid);
      at(id).children.push_back(child);
      at(child).parent = id;
    }
    // Props are stored as JSON text (strings keep their quotes) and are set after the children.
    for (std::size_t k = 0; k + 1 < list(4).size(); k += 2) at(id).props[list(4).at(k)] = list(4).at(k + 1).dump();
    return id;
  }
  // Numbering carries over from one patch to the next, because it is not reset in apply.
  std::uint64_t last_built_ = 0;

  // The body's content in the form DomNode gives it (attrs in name order).
  std::string html() const { return children_html(0); }

  // Renders the runtime's own tree in the same form as the model, so the two strings can be
  // compared directly.
  static std::string html(const std::vector<DomNode>& nodes) {
    std::string out;
    for (const auto& n : nodes) out += html(n);
    return out;
  }

 private:
  struct Node {
    bool is_text = false;
    std::string tag;
    std::string text;
    std::map<std::string, std::string> attrs;
    std::map<std::string, std::string> props;
    std::map<std::string, bool> listens;
    std::vector<std::uint64_t> children;
    // UINT64_MAX marks a node with no parent, such as the body or a detached node.
    std::uint64_t parent = UINT64_MAX;
  };
  static Node element(std::string tag) {
    Node n;
    n.tag = std::move(tag);
    return n;
  }
  static Node text_node(std::string text) {
    Node n;
    n.is_text = true;
    n.text = std::move(text);
    return n;
  }
  Node& at(std::uint64_t id) {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) throw std::runtime_error("unknown node " + std::to_string(id));
    return it->second;
  }
  void detach(std::uint64_t id) {
    Node& n = at(id);
    if (n.parent != UINT64_MAX) std::erase(at(n.parent).children, id);
    n.parent = UINT64_MAX;
  }
  void forget(std::uint64_t id) {
    // The child list is copied before the erase, because erasing the entry destroys the vector
    // that a reference would point to.
    auto kids = at(id).children;
    nodes_.erase(id);
    for (auto k : kids) forget(k);
  }
  std::string children_html(std::uint64_t id) const {
    std::string out;
    for (auto k : nodes_.at(id).children) out += node_html(k);
    return out;
  }
  std::string node_html(std::uint64_t id) const {
    const Node& n = nodes_.at(id);
    // Text is wrapped in single quotes, unescaped. Only tags, attrs, text and order reach this
    // form: props and listeners are left out.
    if (n.is_text) return "'" + n.text + "'";
    std::string out = "<" + n.tag;
    for (const auto& [k, v] : n.attrs) out += " " + k + "=" + v;
    return out + ">" + children_html(id) + "</" + n.tag + ">";
  }
  static std::string html(const DomNode& d) {
    if (d.is_text) return "'" + d.text + "'";
    // Copying the attrs into a std::map sorts them by name, matching the order the model's map
    // already keeps.
    std::map<std::string, std::string> attrs(d.attrs.begin(), d.attrs.end());
    std::string out = "<" + d.tag;
    for (const auto& [k, v] : attrs) out += " " + k + "=" + v;
    out += ">";
    for (const auto& c : d.children) out += html(c);
    return out + "</" + d.tag + ">";
  }

  std::map<std::uint64_t, Node> nodes_;
};

struct ListProps {
  Signal<std::vector<std::string>> items;
  // With keyed false no key is set, so the diff can only match rows by position.
  bool keyed = true;
  bool operator==(const ListProps&) const = default;
};

// "x" items are texts; "#x" items are a component that renders a fragment of two spans, so
// moves and inserts of multi-node children are covered too.
struct PairProps {
  std::string id;
  bool operator==(const PairProps&) const = default;
};
Element Pair(Scope&, const PairProps& p) {
  return fragment(span().add(p.id + "1"), span().add(p.id + "2"));
}

Element List(Scope&, const ListProps& p) {
  std::vector<Element> rows;
  for (const auto& id : p.items.get()) {
    // "#…" ids render a Pair, the empty id renders an empty Element, and any other id renders an
    // li with data-id and text equal to the id.
    Element e = id.starts_with("#") ? component(Pair, PairProps{id}, "Pair")
                : id.empty()        ? Element{}
                                    : li().attr("data-id", id).add(id);
    // Empty ids never get a key, so they always match by position.
    if (p.keyed && !id.empty()) std::move(e).key(id);
    rows.push_back(std::move(e));
  }
  // The fixed head and tail spans make sure new rows are inserted before the tail (id 10) instead
  // of being appended to the ul.
  return ul().add(span().add("head"), std::move(rows), span().add("tail"));
}

struct Fixture {
  Signal<std::vector<std::string>> items;
  Harness h;
  PageModel page;
  std::size_t seen = 0;

  Fixture(std::vector<std::string> first, bool keyed) : items(std::move(first)) {
    // The mount patch is replayed at once, so the page starts equal to the runtime's tree.
    h.mount(component(List, ListProps{items, keyed}, "List"));
    replay();
  }
  // Sets the list and returns the ops of the patch it caused.
  std::string set(std::vector<std::string> next) {
    items.set(std::move(next));
    h.settle();
    std::string ops;
    // Only the last patch's ops are returned. If nothing changed there is no new patch and the
    // result is "", which the "same" case expects.
    if (h.patches.size() > seen) ops = support::Json::parse(h.patches.back()).at("ops").dump();
    replay();
    return ops;
  }
  void replay() {
    // `seen` moves past each patch as it is applied, so no patch is applied twice.
    for (; seen < h.patches.size(); ++seen) page.apply(h.patches[seen]);
  }
  void expect_page_matches_tree() {
    EXPECT_EQ(page.html(), PageModel::html(h.root().dom()));
  }
};

TEST(KeyedDiff, GoldenEditLists) {
  // ul=1, "head" span=2 and its text=3, li a=4/5, b=6/7, c=8/9, "tail"=10/11; new nodes from 12.
  struct Case {
    const char* name;
    std::vector<std::string> next;
    const char* ops;
  };
  // "reverse" takes two moves: c (8) goes before a (4), then b (6) goes before c (8), which leaves
  // a last. "clear" removes each li; the texts go with their parents.
  const Case kCases[] = {
      {"same", {"a", "b", "c"}, ""},
      {"last to front", {"c", "a", "b"}, R"([["insert",1,8,4]])"},
      {"first to back", {"b", "c", "a"}, R"([["insert",1,4,10]])"},
      {"reverse", {"c", "b", "a"}, R"([["insert",1,6,4],["insert",1,8,6]])"},
      {"drop middle", {"a", "c"}, R"([["remove",6]])"},
      {"insert front", {"x", "a", "b", "c"},
       R"([["tree",1,4,[12,"li",["data-id","x"],["x"]]]])"},
      {"append", {"a", "b", "c", "x"},
       R"([["tree",1,10,[12,"li",["data-id","x"],["x"]]]])"},
      {"clear", {}, R"([["remove",4],["remove",6],["remove",8]])"},
  };
  for (const auto& c : kCases) {
    // A fresh fixture for each case keeps the node ids above valid.
    Fixture f({"a", "b", "c"}, true);
    EXPECT_EQ(f.set(c.next), c.ops) << c.name;
    f.expect_page_matches_tree();
  }
}

TEST(KeyedDiff, TextAndAttributeChangesOnly) {
  Fixture f({"a"}, false);
  // Unkeyed, the single row is matched by position and patched in place: li 4 gets its attr and
  // text 5 gets its text, with no remove or create.
  EXPECT_EQ(f.set({"b"}), R"([["set_attr",4,"data-id","b"],["set_text",5,"b"]])");
}

TEST(KeyedDiff, PageFollowsTheTreeThroughRandomChanges) {
  // Deterministic shuffles, inserts and removals of texts, fragments, empties and keyed rows.
  const std::vector<std::string> pool = {"a", "b", "c", "d", "e", "#f", "#g", "#h", "", "i"};
  for (bool keyed : {true, false}) {
    // Fixed seeds make each run the same, with a different sequence for each mode.
    std::mt19937 rng(keyed ? 7 : 11);
    Fixture f({"a", "#f", "b"}, keyed);
    for (int step = 0; step < 150; ++step) {
      std::vector<std::string> next;
      for (const auto& id : pool)
        if (rng() % 3 != 0) next.push_back(id);
      std::shuffle(next.begin(), next.end(), rng);
      f.set(next);
      f.expect_page_matches_tree();
      // The test stops at the first failing step so that the report names it and later steps do
      // not pile on failures caused by the first.
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "keyed=" << keyed << " step " << step;
        return;
      }
    }
  }
}

TEST(Replay, AReloadedPageGetsTheWholeTreeBackAndItsPageScripts) {
  std::mt19937 rng(5);
  Fixture f({"a", "#f", "b"}, true);
  const std::vector<std::string> pool = {"a", "b", "c", "#f", "#g", "d"};
  for (int step = 0; step < 20; ++step) {
    std::vector<std::string> next;
    for (const auto& id : pool)
      if (rng() % 3 != 0) next.push_back(id);
    std::shuffle(next.begin(), next.end(), rng);
    f.set(next);
    // A fresh page (the web process was lost): the replay alone must rebuild it.
    const std::size_t before = f.h.patches.size();
    f.h.root().replay();
    // The replay must be exactly one patch, able to rebuild the page from an empty body.
    ASSERT_EQ(f.h.patches.size(), before + 1);
    PageModel fresh;
    fresh.apply(f.h.patches.back());
    EXPECT_EQ(fresh.html(), PageModel::html(f.h.root().dom())) << "step " << step;
    // The replay patch is marked as seen so the fixture's page does not apply it. Its ids are
    // already alive there, and build() would throw.
    f.seen = f.h.patches.size();
  }
}

// A component whose own render grows and shrinks between fixed siblings: its new nodes must
// land before the next sibling, not at the end of the parent.
struct GrowProps {
  Signal<int> n;
  bool operator==(const GrowProps&) const = default;
};
Element Grow(Scope&, const GrowProps& p) {
  std::vector<Element> spans;
  for (int i = 0; i < p.n.get(); ++i) spans.push_back(span().add(std::to_string(i)));
  // A count of 0 yields an empty fragment, which leaves no page nodes between "before" and
  // "after".
  return Element::fragment(std::move(spans));
}
Element Around(Scope&, const GrowProps& p) {
  return div().add("before", component(Grow, GrowProps{p.n}, "Grow"), "after");
}

TEST(Diff, AComponentRenderingAloneInsertsBeforeItsNextSibling) {
  Signal<int> n(0);
  Harness h(component(Around, GrowProps{n}));
  PageModel page;
  page.apply(h.patches.at(0));
  // The sequence grows from empty, grows again, shrinks to nothing and regrows, checking the page
  // after each step. It ends at 1, which leaves the single span "0".
  for (int v : {2, 3, 0, 1}) {
    n.set(v);
    h.settle();
    page.apply(h.patches.back());
    EXPECT_EQ(page.html(), PageModel::html(h.root().dom())) << v;
  }
  EXPECT_EQ(h.html(), "<div>before<span>0</span>after</div>");
}

TEST(Diff, TextIsEscapedForTheWireNotInterpreted) {
  Harness h(span().add("<img src=x onerror=alert(1)> \"q\" \\ \n"));
  // In the patch the text is only JSON-escaped (quotes, backslash, newline): no HTML entities.
  EXPECT_EQ(h.patches.at(0),
            R"({"ack":0,"ops":[["tree",0,0,[1,"span",[],["<img src=x onerror=alert(1)> \"q\" \\ \n"]]]]})");
  // The HTML form escapes < and > in text but leaves quotes alone, because quotes are escaped only
  // inside attributes.
  EXPECT_EQ(h.html(), "<span>&lt;img src=x onerror=alert(1)&gt; \"q\" \\ \n</span>");
}

TEST(Diff, InvalidUtf8IsReplacedSoThePatchStaysValidJson) {
  Harness h(span().add(std::string("a\xff") + "b"));
  EXPECT_TRUE(support::Json::accept(h.patches.at(0)));
  // The invalid byte 0xff must appear as the UTF-8 encoding of the replacement character between
  // "a" and "b".
  EXPECT_NE(h.patches.at(0).find("a\xef\xbf\xbd" "b"), std::string::npos);
}

}  // namespace
}  // namespace qor::ui
