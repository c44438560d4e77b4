#pragma once
// The application on GTK 3 + WebKitGTK: one GtkApplication (single instance), the window "main"
// with the page's web view and the hidden "content" web view laid over it, the bridge between
// the page and the dispatcher, the page's and the local media's URI schemes, drops into the page
// and drags out of it, and the window state kept across restarts. Closing the window while
// uploads can go on, or while a folder is watched, hides it: the process keeps on, says so in a
// desktop notification, shows the window again when the application is started again, and ends
// by itself once the queue is done or cannot go on without the photographer (saying which); a
// watched folder keeps it until a quit, which says the watch stops. Ctrl+Q and the end of the
// desktop session end it at once. Everything here runs on the main thread unless it says
// otherwise.
#include <gtk/gtk.h>
#include <sys/types.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/background.h"
#include "app/bridge.h"
#include "app/dispatcher.h"
#include "app/startup_failure.h"
#include "app/window_state.h"
#include "media/media_http.h"

namespace qv::shell {

class GtkContentView;
class StateMediaCatalog;
class PendingReply;
using ReplyPtr = std::shared_ptr<PendingReply>;

struct Options {
  bool automation = false;  // only when a WebDriver session starts the application for a test
  bool version = false;     // print the version and exit, without a display
  bool help = false;
};

// Parses the application's own arguments; none are meant for GTK.
bool parse_options(int argc, char** argv, Options& out, std::string& error);

// The process entry: runs the application and answers the exit status.
int run(int argc, char** argv);

class Shell {
 public:
  // `predecessor`: the process this one replaces after an update (update/restart.h), if any.
  Shell(Options options, std::vector<std::string> argv, std::optional<pid_t> predecessor = std::nullopt);
  ~Shell();
  int run();

 private:
  // Start-up, in order.
  void on_activate();
  void build_window();
  void build_main_view();
  void setup();
  // Tells the photographer in a dialog of its own, then ends the application with status 1.
  void fail_setup(app::StartStep step, const std::string& message);

  // The page's URI scheme and the local media scheme.
  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer self);
  static void on_media_scheme(WebKitURISchemeRequest* request, gpointer self);

  // The bridge.
  static gboolean on_bridge_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  void send_to_channel(std::int64_t channel, const std::string& message_json);
  // The ports of the plug-in operations (GtkDrag, ShellProcess).
  void start_drag(const std::vector<std::string>& paths, const std::string& image_path);
  // Ends this process once its successor has been started (ShellProcess).
  void quit_for_restart();
  // A restarted process: waits for the one it replaces to give up the application's name.
  void await_name_release();
  std::chrono::milliseconds hand_over_left() const;

  // Window events.
  static gboolean on_main_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self);
  // The page's window.confirm and alert as the application's own dialogs, modal to the window.
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* request, gpointer self);
  static gboolean on_child_position(GtkOverlay* overlay, GtkWidget* widget, GdkRectangle* allocation, gpointer self);
  static void on_size_allocate(GtkWidget* widget, GdkRectangle* allocation, gpointer self);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self);
  void refit_content();
  void schedule_state_save();
  void save_window_state();

  // The window closed with uploads that can go on, or with a folder watched: hidden, and the
  // process keeps on until the uploads are done (or, with a watch, until a quit). False when
  // nothing is left (the window goes and the process ends).
  bool keep_uploading_hidden();
  // The queue now, what finished since the window went counted as this run's; none when the
  // catalog cannot be read (`when` completes the log line).
  std::optional<app::QueueTally> look_at_queue(const char* when);
  // The application started again while hidden: the window comes back.
  void show_again();
  // Looks at the queue while hidden; quits once nothing can move and no folder is watched.
  gboolean watch_background();
  // A desktop notification; without a notification service it goes nowhere, and nothing waits.
  void notify(const char* id, const std::string& text);
  void quit_now();

  // Drops onto the page.
  static gboolean on_drag_motion(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self);
  static void on_drag_leave(GtkWidget* w, GdkDragContext* ctx, guint time, gpointer self);
  static gboolean on_drag_drop(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self);
  static void on_drag_data_received(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data,
                                    guint info, guint time, gpointer self);
  bool is_outside_file_drag(GtkWidget* w, GdkDragContext* ctx) const;
  void emit_drop(const char* type);
  void reset_drop();

  // Drags out of the window.
  static void on_drag_data_get(GtkWidget* w, GdkDragContext* ctx, GtkSelectionData* data, guint info, guint time,
                               gpointer self);

  void emit_to_page(const std::string& event, const std::string& payload_json);

  friend class GtkEmitter;
  friend class GtkDrag;
  friend class ShellProcess;

  Options options_;
  std::vector<std::string> argv_;
  GtkApplication* app_ = nullptr;
  GtkWindow* window_ = nullptr;
  GtkOverlay* overlay_ = nullptr;
  WebKitWebContext* main_context_ = nullptr;
  WebKitUserContentManager* main_content_ = nullptr;
  WebKitWebView* main_view_ = nullptr;
  std::shared_ptr<GtkContentView> content_;
  std::shared_ptr<StateMediaCatalog> media_catalog_;
  std::unique_ptr<media::MediaHttpServer> media_http_;
  std::shared_ptr<app::AppState> state_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
  std::string csp_;
  std::filesystem::path data_dir_;
  bool refit_pending_ = false;
  bool content_scheduled_ = false;  // the page's first command makes the content view
  int exit_status_ = 0;
  bool activated_ = false;
  std::optional<pid_t> predecessor_;
  std::chrono::steady_clock::time_point hand_over_until_{};

  app::WindowState window_state_;
  std::filesystem::path window_state_file_;
  guint state_save_source_ = 0;
  bool hidden_ = false;         // closed with uploads left or a folder watched
  guint background_watch_ = 0;  // while hidden
  int idle_looks_ = 0;          // looks in a row that found nothing left
  app::JobIds finished_before_;  // done or failed when the window went

  struct Drop {
    GdkDragContext* ctx = nullptr;
    std::vector<std::string> paths;
    bool requested = false;
    bool have_data = false;
    bool entered = false;
    bool dropping = false;
    guint drop_time = 0;
    double x = 0;
    double y = 0;
    guint leave_source = 0;
  } drop_;

  std::vector<std::string> drag_out_uris_;
};

}  // namespace qv::shell
