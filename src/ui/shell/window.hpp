#pragma once
// One top-level window: a GTK window holding a web view that shows one mounted tree.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/shell/shell_impl.hpp"

namespace qor::ui::shell::detail {

class WindowImpl final : public Window, public View {
 public:
  WindowImpl(Shell::Impl& shell, WindowConfig config);
  ~WindowImpl() override;

  // Builds the window and its view, mounts `root` and loads the page.
  void open(Element root);

  // ---- Window ----
  const std::string& title() const override { return config_.title; }
  const WindowConfig& config() const override { return config_; }
  bool ready() const override { return ready_; }
  Root& root() override { return *root_; }
  void close() override;
  std::expected<std::string, std::string> evaluate(const std::string& js,
                                                   std::chrono::milliseconds timeout) override;
  std::expected<void, std::string> snapshot_png(const std::filesystem::path& file,
                                                std::chrono::milliseconds timeout) override;

  // ---- View ----
  void apply_patch(const std::string& patch_json) override;
  void run_script(const std::string& js) override;

 private:
  void load_page();
  void send_patch(const std::string& patch_json);
  void on_message(WebKitJavascriptResult* r);
  gboolean on_decide_policy(WebKitPolicyDecision* d, WebKitPolicyDecisionType type);
  void on_web_process_terminated(WebKitWebProcessTerminationReason reason);
  void on_destroyed();

  struct Queued {
    bool patch;
    std::string text;
  };
  Shell::Impl& shell_;
  WindowConfig config_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  std::unique_ptr<Root> root_;
  bool ready_ = false;
  bool loading_page_ = false;
  // The page was reloaded after its web process was lost: once the bridge is ready the whole
  // tree is sent again instead of the edits queued meanwhile.
  bool replay_pending_ = false;
  std::vector<Queued> queue_;
};

}  // namespace qor::ui::shell::detail
