#include "shell/content_view_gtk.h"

#include <chrono>
#include <future>

#include "runtime/log.h"
#include "commands/content_view.h"
#include "data/transfers.h"
#include "error/app_error.h"
#include "runtime/files.h"
#include "shell/main_thread.h"
#include "shell/web_context.h"

namespace qv::shell {

namespace {

constexpr const char* kInitScript = "window.__QUORVANE_DESKTOP__ = true;";

bool allowed_in_content(const std::string& uri, const std::string& origin) {
  return uri == "about:blank" || commands::same_origin(uri, origin);
}

}  // namespace

GtkContentView::GtkContentView(GtkWindow* window, GtkOverlay* overlay, std::string origin)
    : window_(window),
      overlay_(overlay),
      origin_(std::move(origin)),
      placement_([this](const app::ContentBounds& placed) {
        post_main([this, shown = placed.shown()] {
          if (shown) create();
          if (view_) gtk_widget_queue_resize(GTK_WIDGET(view_));
          gtk_widget_queue_resize(GTK_WIDGET(overlay_));
        });
      }) {}

GtkContentView::~GtkContentView() = default;

void GtkContentView::attach(const std::filesystem::path& data_dir, const std::string& start_url, GdkRectangle bounds,
                            WebKitURISchemeRequestCallback media_scheme, gpointer media_data) {
  base_ = data_dir / "webdata" / "content";
  start_url_ = start_url;
  media_scheme_ = media_scheme;
  media_data_ = media_data;
  attached_ = true;
  placement_.reset({bounds.x, bounds.y, bounds.width, bounds.height});
}

void GtkContentView::create() { ensure_view(start_url_); }

bool GtkContentView::ensure_context() {
  if (context_) return true;
  if (!attached_) return false;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (base_ / "data").c_str(), "base-cache-directory", (base_ / "cache").c_str(), nullptr);
  context_ = new_web_context(data);
  // The platform's sign-in lives in cookies; without a file they would not outlast a restart. The
  // jar holds the web session, so it is made the user's alone before WebKit opens it.
  try {
    runtime::make_private_folders(base_);
    runtime::make_private_file(base_ / "cookies.sqlite");
  } catch (const std::exception& e) {
    log::lib()->warn("cookie jar kept its permissions: {}", e.what());
  }
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               (base_ / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context_, "qvxmedia", media_scheme_, media_data_, nullptr);
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);
  return true;
}

bool GtkContentView::ensure_view(const std::string& url) {
  if (view_) return true;
  if (!ensure_context()) return false;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kInitScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       content, nullptr));
  g_object_unref(content);
  // The platform's pages need no GPU compositing; without it their web process loads no GL driver
  // (under software rendering that driver alone is about half of the process).
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // No second windows: a target=_blank link has nowhere to go.
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  gtk_overlay_add_overlay(overlay_, GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, url.c_str());
  return true;
}

gboolean GtkContentView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkContentView*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && allowed_in_content(uri, self->origin_)) return FALSE;
  log::lib()->info("content webview: refused a navigation off the platform web site");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkContentView::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  // Without a destination of its own WebKit would write into the download folder unasked,
  // replacing what is there.
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
}

gboolean GtkContentView::on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  auto* self = static_cast<GtkContentView*>(data);
  // Nothing is asked for by a page the photographer does not see, nor stacked behind a dialog that
  // is up already.
  if (self->saving_ || !self->placement_.placed().shown()) {
    log::lib()->info("content webview: cancelled a download {}",
                     self->saving_ ? "while another was being saved" : "of the hidden view");
    webkit_download_cancel(download);
    return TRUE;
  }
  const char* at = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
  const std::string page = at ? at : "";
  if (!self->save_gate_.may_ask(page, app::SaveDialogGate::Clock::now())) {
    log::lib()->info("content webview: cancelled a download the page asked for again right after a cancelled save");
    webkit_download_cancel(download);
    return TRUE;
  }
  self->saving_ = true;
  const std::string name = data::sanitize_filename(suggested ? suggested : "");
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new("Save file", self->window_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  struct Pending {
    GtkContentView* self;
    WebKitDownload* download;
    std::string page;
  };
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer p) {
        auto* pending = static_cast<Pending*>(p);
        gchar* path = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
        gchar* uri = path ? g_filename_to_uri(path, nullptr, nullptr) : nullptr;
        if (uri) {
          // The dialog asked before it answered a file that is there; any other is never replaced.
          webkit_download_set_allow_overwrite(pending->download, g_file_test(path, G_FILE_TEST_EXISTS));
          webkit_download_set_destination(pending->download, uri);
          log::lib()->info("content webview: a download is saved where the photographer chose");
          pending->self->save_gate_.clear();
        } else {
          log::lib()->info("content webview: a download was cancelled in the save dialog");
          webkit_download_cancel(pending->download);
          pending->self->save_gate_.cancelled(pending->page, app::SaveDialogGate::Clock::now());
        }
        g_free(uri);
        g_free(path);
        pending->self->saving_ = false;
        g_object_unref(dialog);
      }),
      new Pending{self, WEBKIT_DOWNLOAD(g_object_ref(download)), page},
      +[](gpointer p, GClosure*) {
        auto* pending = static_cast<Pending*>(p);
        g_object_unref(pending->download);
        delete pending;
      },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;
}

std::vector<ports::Cookie> GtkContentView::cookies_for(const std::string& url) {
  if (on_main_thread()) throw AppError::msg("cookies cannot be read on the main thread");
  auto promise = std::make_shared<std::promise<std::vector<ports::Cookie>>>();
  auto future = promise->get_future();
  post_main([this, url, promise] {
    if (!ensure_context()) {
      promise->set_value({});
      return;
    }
    WebKitCookieManager* cm = webkit_website_data_manager_get_cookie_manager(
        webkit_web_context_get_website_data_manager(context_));
    auto* holder = new std::shared_ptr<std::promise<std::vector<ports::Cookie>>>(promise);
    webkit_cookie_manager_get_cookies(
        cm, url.c_str(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<std::vector<ports::Cookie>>>> p(
              static_cast<std::shared_ptr<std::promise<std::vector<ports::Cookie>>>*>(data));
          GError* error = nullptr;
          GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
          if (error) {
            const std::string msg = error->message;
            g_error_free(error);
            (*p)->set_exception(std::make_exception_ptr(AppError::msg("cookies unavailable: " + msg)));
            return;
          }
          std::vector<ports::Cookie> out;
          for (GList* l = list; l; l = l->next) {
            auto* c = static_cast<SoupCookie*>(l->data);
            out.push_back({soup_cookie_get_name(c), soup_cookie_get_value(c)});
          }
          g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
          (*p)->set_value(std::move(out));
        },
        holder);
  });
  return future.get();
}

void GtkContentView::clear_browsing_data() {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  post_main([this, done] {
    if (!ensure_context()) {
      done->set_value();
      return;
    }
    auto* holder = new std::shared_ptr<std::promise<void>>(done);
    webkit_website_data_manager_clear(
        webkit_web_context_get_website_data_manager(context_), WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<void>>> p(static_cast<std::shared_ptr<std::promise<void>>*>(data));
          GError* error = nullptr;
          if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
            log::lib()->warn("content webview: clearing its data failed: {}", error ? error->message : "?");
            if (error) g_error_free(error);
          }
          (*p)->set_value();
        },
        holder);
  });
  // From a task, sign-out waits so that no old cookie outlives it; the main thread cannot wait.
  if (!on_main_thread()) future.wait_for(std::chrono::seconds(10));
}

void GtkContentView::navigate(const std::string& url) {
  if (!commands::same_origin(url, origin_)) throw AppError::msg("the URL is not on the platform web site");
  call_main_wait([this, url] {
    // The photographer took the view elsewhere: its next page asks afresh.
    save_gate_.clear();
    if (view_) webkit_web_view_load_uri(view_, url.c_str());
    else if (!ensure_view(url)) throw AppError::msg("the content web view is not there");
  });
}

std::optional<std::string> GtkContentView::current_url() {
  return call_main_wait([this]() -> std::optional<std::string> {
    if (!view_ && attached_) return start_url_;
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    if (!uri) return std::nullopt;
    return std::string(uri);
  });
}

// Each layout of the overlay refits the view; the placement lays it out again only on a move.
void GtkContentView::set_bounds(double x, double y, double width, double height) {
  placement_.set_bounds(x, y, width, height);
}

GdkRectangle GtkContentView::bounds() const {
  const app::ContentBounds b = placement_.placed();
  return {b.x, b.y, b.width, b.height};
}

std::optional<double> GtkContentView::scale_factor() {
  return call_main_wait([this]() -> std::optional<double> {
    const int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    if (s <= 0) return std::nullopt;
    return static_cast<double>(s);
  });
}

std::optional<std::pair<double, double>> GtkContentView::inner_size_physical() {
  return call_main_wait([this]() -> std::optional<std::pair<double, double>> {
    // The overlay fills the window's content area; before it is laid out, the window's own size.
    int w = gtk_widget_get_allocated_width(GTK_WIDGET(overlay_));
    int h = gtk_widget_get_allocated_height(GTK_WIDGET(overlay_));
    if (!gtk_widget_get_realized(GTK_WIDGET(overlay_)) || w <= 1 || h <= 1) gtk_window_get_size(window_, &w, &h);
    if (w <= 0 || h <= 0) return std::nullopt;
    const int s = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
    return std::make_pair(static_cast<double>(w) * s, static_cast<double>(h) * s);
  });
}

}  // namespace qv::shell
