// The HTML export in the browser engine the program itself uses, offline: every card is
// there with its document, the error-rule matches are drawn red by the embedded stylesheet,
// nothing runs and nothing is fetched.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "services/export/export.hpp"
#include "support/time.hpp"

namespace qor::app {
namespace {

using support::Json;

// Every string a page might render carries markup: a script, an img whose onerror points at a
// local port, and a style with @import. Two tables with three rows in all give two lanes and three
// cards. The single rule on resultcode "500" must mark exactly one card as errored.
exporting::Bundle hostile_bundle() {
  exporting::Bundle b;
  b.workspace_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  b.workspace_name = "<b>shop</b>";
  b.spec.key.id = std::string("AppRequests\x01OrderId");
  b.spec.key.label = "OrderId";
  b.spec.key.bindings.push_back({.table = "AppRequests", .field = "OrderId", .kind = "string"});
  b.spec.key.bindings.push_back({.table = "AppTraces", .field = "OrderId", .kind = "string"});
  b.spec.value = "SO-1";
  b.spec.time_field = "timegenerated";
  b.spec.label_field = "name";
  b.tables = {"AppRequests", "AppTraces"};
  b.rows["AppRequests"].rows = {
      Json{{"TimeGenerated", "2026-12-01T10:00:00Z"}, {"OrderId", "SO-1"}, {"ResultCode", 500},
           {"Name", "<script>document.title='ran'</script>"}},
      Json{{"TimeGenerated", "2026-12-01T10:00:01Z"}, {"OrderId", "SO-1"},
           {"Name", "<img src=\"http://127.0.0.1:9/x.png\" onerror=\"document.title='ran'\">"}},
  };
  b.rows["AppTraces"].rows = {Json{{"TimeGenerated", "2026-12-01T10:00:02Z"}, {"OrderId", "SO-1"},
                                   {"Name", "<style>@import url(http://127.0.0.1:9/a.css)</style>"}}};
  b.rules = {{"resultcode", "", "500"}};
  return b;
}

// State the signal handlers write into, passed as user data. It lives until the end of the test,
// after the window is destroyed.
struct Page {
  WebKitWebView* view = nullptr;
  std::vector<std::string> loads;  // every resource the page asked for
  bool finished = false;
};

// Starts the script, then spins the default main context until the callback sets done. result
// lives on this frame, so the loop must not end before the callback runs. The value comes back as
// JavaScript's string conversion (counts as "3", booleans as "false", strings unquoted), or as
// "error: " and the message.
std::string evaluate(WebKitWebView* view, const std::string& js) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_evaluate_javascript(
      view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* out = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (value) {
          char* text = jsc_value_to_string(value);
          out->text = text ? text : "";
          g_free(text);
          g_object_unref(value);
        } else {
          out->text = std::string("error: ") + (error ? error->message : "?");
          g_clear_error(&error);
        }
        out->done = true;
      },
      &result);
  while (!result.done) g_main_context_iteration(nullptr, TRUE);
  return result.text;
}

TEST(HtmlExport, ShowsEveryCardOfflineAndRunsNothing) {
  if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const exporting::Bundle bundle = hostile_bundle();
  const std::string html = exporting::write_html(bundle, 0);

  Page page;
  page.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  // An offscreen toplevel gives the view a realised widget to render in without a visible window.
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(page.view));
  gtk_widget_show_all(window);
  // Connected before loading, so every request, the page's own included, is recorded.
  g_signal_connect(page.view, "resource-load-started",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer data) {
                     static_cast<Page*>(data)->loads.push_back(webkit_web_resource_get_uri(resource));
                   }),
                   &page);
  g_signal_connect(page.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
                     if (e == WEBKIT_LOAD_FINISHED) static_cast<Page*>(data)->finished = true;
                   }),
                   &page);
  // Relative URLs would resolve against this base; it is the only URI the loop at the end accepts.
  webkit_web_view_load_html(page.view, html.c_str(), "file:///qor-export/trace.html");
  while (!page.finished) g_main_context_iteration(nullptr, TRUE);

  // Three cards, each holding its document in a pre, and one lane per table.
  EXPECT_EQ(evaluate(page.view, "document.querySelectorAll('details.block').length"), "3");
  EXPECT_EQ(evaluate(page.view, "document.querySelectorAll('details.block > pre').length"), "3");
  EXPECT_EQ(evaluate(page.view, "document.querySelectorAll('section.lane').length"), "2");
  // No script element exists, no element that fetches exists, and the title is unchanged, so none
  // of the markup ran.
  EXPECT_EQ(evaluate(page.view, "document.scripts.length"), "0");
  EXPECT_EQ(evaluate(page.view, "document.querySelectorAll('img, link, iframe, object').length"), "0");
  EXPECT_EQ(evaluate(page.view, "document.title.includes('ran')"), "false");
  // The hostile label is shown as text.
  EXPECT_EQ(evaluate(page.view, "document.querySelector('.block-label').textContent"),
            "<script>document.title='ran'</script>");
  // The 500 card is red: the embedded stylesheet's --red on its left border.
  EXPECT_EQ(evaluate(page.view, "document.querySelectorAll('details.block.errored').length"), "1");
  EXPECT_EQ(evaluate(page.view,
                     "getComputedStyle(document.querySelector('details.block.errored')).borderLeftColor"),
            "rgb(255, 107, 138)");
  // Nothing but the page itself was loaded.
  for (const std::string& uri : page.loads) EXPECT_EQ(uri, "file:///qor-export/trace.html");
  // Destroying the window also destroys the web view it contains.
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace qor::app
