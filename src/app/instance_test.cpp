#include "app/instance.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace qor::app {
namespace {

using Kind = OpenRequest::Kind;

TEST(OpenRequests, OperandsAreLinksOrTraceFiles) {
  struct Case {
    const char* operand;
    OpenRequest want;
  };
  const Case kCases[] = {
      {"qor-analytics:trace?v=1&ws=x", {Kind::Link, "qor-analytics:trace?v=1&ws=x"}},
      {"QOR-ANALYTICS://trace?v=1", {Kind::Link, "QOR-ANALYTICS://trace?v=1"}},
      {"https://example.com/", {Kind::Link, "https://example.com/"}},  // refused by the reader
      {"t.qortrace.json", {Kind::TraceFile, "/home/u/t.qortrace.json"}},
      {"../x/t.qortrace.json", {Kind::TraceFile, "/home/x/t.qortrace.json"}},
      {"/tmp/a b.qortrace.json", {Kind::TraceFile, "/tmp/a b.qortrace.json"}},
      {"file:///tmp/a%20b.qortrace.json", {Kind::TraceFile, "/tmp/a b.qortrace.json"}},
      {"C:odd.qortrace.json", {Kind::TraceFile, "/home/u/C:odd.qortrace.json"}},
      {"./dir:with/colon.qortrace.json", {Kind::TraceFile, "/home/u/dir:with/colon.qortrace.json"}},
  };
  for (const Case& c : kCases) EXPECT_EQ(classify_operand(c.operand, "/home/u"), c.want) << c.operand;
}

TEST(OpenRequests, WaitUntilThereIsAHandlerThenArriveInOrder) {
  set_open_handler({});
  deliver({Kind::Link, "first"});
  deliver({Kind::TraceFile, "/second"});
  EXPECT_EQ(waiting_requests().size(), 2u);
  std::vector<std::string> seen;
  set_open_handler([&](const OpenRequest& r) { seen.push_back(r.text); });
  EXPECT_TRUE(waiting_requests().empty());
  deliver({Kind::Link, "third"});
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "/second", "third"}));
  set_open_handler({});
  deliver({Kind::Link, "fourth"});
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(waiting_requests().size(), 1u);
  set_open_handler([](const OpenRequest&) {});  // drains
}

#if defined(QOR_APP_EXE) && defined(QOR_APP_ID)
// A second start of the program with a link hands it to this process, which holds the
// program's name on the session bus as the first instance does, and exits at once.
TEST(SingleInstance, ASecondStartForwardsItsLinkAndFileAndExits) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  std::vector<OpenRequest> seen;
  set_open_handler([&](const OpenRequest& r) { seen.push_back(r); });
  ASSERT_FALSE(forward_to_running_instance(QOR_APP_ID, {}));

  const char* link = "qor-analytics:trace?v=1&value=a%22b";
  const gchar* argv[] = {QOR_APP_EXE, link, "/tmp/t.qortrace.json", nullptr};
  GError* error = nullptr;
  GPid pid = 0;
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                            nullptr, nullptr, &pid, &error))
      << error->message;
  int status = -1;
  bool exited = false;
  g_child_watch_add(pid, [](GPid, gint s, gpointer data) {
    auto* out = static_cast<std::pair<bool*, int*>*>(data);
    *out->first = true;
    *out->second = s;
  }, new std::pair<bool*, int*>(&exited, &status));
  // The messages left before the second start exited; the bus may hand them over a moment
  // after the exit is seen. (The time limit only keeps a broken build from hanging.)
  bool gave_up = false;
  const guint limit = g_timeout_add_seconds(60, [](gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &gave_up);
  while ((!exited || seen.size() < 2) && !gave_up) g_main_context_iteration(nullptr, TRUE);
  if (!gave_up) g_source_remove(limit);
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (OpenRequest{Kind::Link, link}));
  EXPECT_EQ(seen[1], (OpenRequest{Kind::TraceFile, "/tmp/t.qortrace.json"}));
  set_open_handler([](const OpenRequest&) {});
}
#endif

}  // namespace
}  // namespace qor::app
