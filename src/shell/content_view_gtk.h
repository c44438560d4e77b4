#pragma once
// The "content" child web view over GTK: a WebKitWebView with a context and data store of its
// own (no bridge, no message handler), laid over the main view in a GtkOverlay at bounds the core
// sets, and held to the platform web-site origin; its pages save files only through the save
// dialog. Methods are callable from any thread.
// Its web process is a second browser engine starting up, so the view is made once the page has
// drawn (`create`) or when it is first needed, whichever comes first; its cookie store is opened
// on its own when the cookies are asked for before.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "app/content_placement.h"
#include "app/save_dialog_gate.h"
#include "ports/services.h"

namespace qv::shell {

class GtkContentView : public ports::ContentView {
 public:
  // `origin` is the platform web-site origin; navigations elsewhere are refused.
  GtkContentView(GtkWindow* window, GtkOverlay* overlay, std::string origin);
  ~GtkContentView() override;

  // Main thread: the web view will have its own data store under `data_dir`, sit in the overlay at
  // the given bounds and start on `start_url`. `media_scheme` answers the local media scheme there
  // too (with refusals: it is not the main view).
  void attach(const std::filesystem::path& data_dir, const std::string& start_url, GdkRectangle bounds,
              WebKitURISchemeRequestCallback media_scheme, gpointer media_data);
  // Main thread: makes the web view now, on its start page, unless it is there already.
  void create();
  WebKitWebView* view() const { return view_; }
  WebKitWebContext* context() const { return context_; }

  std::vector<ports::Cookie> cookies_for(const std::string& url) override;
  void clear_browsing_data() override;
  void navigate(const std::string& url) override;
  std::optional<std::string> current_url() override;
  void set_bounds(double x, double y, double width, double height) override;
  std::optional<double> scale_factor() override;
  std::optional<std::pair<double, double>> inner_size_physical() override;

  // Main thread: the allocation GtkOverlay asks for (logical pixels, whole numbers).
  GdkRectangle bounds() const;

 private:
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  // A download of a page shown here is saved only where the photographer says in the save dialog;
  // anything else is cancelled.
  static void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer self);
  // Main thread; false before attach. `ensure_view` loads `url` into a view it makes.
  bool ensure_context();
  bool ensure_view(const std::string& url);

  GtkWindow* window_;
  GtkOverlay* overlay_;
  std::string origin_;
  std::filesystem::path base_;
  std::string start_url_;
  WebKitURISchemeRequestCallback media_scheme_ = nullptr;
  gpointer media_data_ = nullptr;
  bool attached_ = false;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  app::ContentPlacement placement_;
  bool saving_ = false;  // a save dialog is up
  app::SaveDialogGate save_gate_;
};

}  // namespace qv::shell
