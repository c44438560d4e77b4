#include "shell/shell.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <spdlog/spdlog.h>

#include "runtime/log.h"
#include "app/background.h"
#include "app/page_dialogs.h"
#include "app/page_policy.h"
#include "app/setup.h"
#include "app/startup_failure.h"
#include "catalog/db.h"
#include "commands/content_view.h"
#include "media/app_icon.h"
#include "media/local_media.h"
#include "config/config.h"
#include "error/app_error.h"
#include "runtime/text_buffers.h"
#include "runtime/thread_pool.h"
#include "shell/bridge_script.h"
#include "shell/content_view_gtk.h"
#include "shell/embedded_assets.h"
#include "shell/main_thread.h"
#include "shell/web_context.h"
#include "update/restart.h"
#include "update/updater_port.h"

namespace qv::shell {

namespace {

constexpr const char* kWindowTitle = "Quorvane";
constexpr const char* kPageOrigin = "app://localhost/";
constexpr const char* kPageUrl = "app://localhost/index.html";
constexpr int kDragImageEdge = 128;
// From the page's first command (its first screen is up) to the making of the content view.
constexpr guint kContentViewDelayMs = 500;

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// How long a start waits for an instance on its way out to let go of the application's name and
// of the data folder.
constexpr std::chrono::seconds kLeavingInstanceWait{10};
constexpr const char* kNoAnswer = "the running instance did not answer within 10 s";

// While the window is closed with uploads left: how often the queue is looked at, and the
// notification's id (the one at the end replaces the first).
constexpr guint kBackgroundLookSeconds = 2;
constexpr const char* kUploadingNotification = "uploading";

// A registration that failed because the instance holding the name went away, or stopped
// answering, while it was asked for its actions: it was quitting.
bool owner_was_leaving(const GError* error) {
  for (const int code : {G_DBUS_ERROR_NO_REPLY, G_DBUS_ERROR_SERVICE_UNKNOWN, G_DBUS_ERROR_NAME_HAS_NO_OWNER,
                         G_DBUS_ERROR_UNKNOWN_METHOD, G_DBUS_ERROR_UNKNOWN_OBJECT, G_DBUS_ERROR_UNKNOWN_INTERFACE,
                         G_DBUS_ERROR_TIMEOUT, G_DBUS_ERROR_TIMED_OUT})
    if (g_error_matches(error, G_DBUS_ERROR, code)) return true;
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

// Whether someone owns the application's name on `bus`; nothing when the bus does not say, with
// its reason in `error`.
std::optional<bool> app_name_owned(GDBusConnection* bus, GError** error) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", config::kAppIdentifier), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      error);
  if (!reply) return std::nullopt;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

enum class NameWait { Free, NoBus, Held, Unknown };

// Waits until nobody owns the application's name on the session bus, up to `until`: Free, NoBus
// (there is no bus to hold it), Held at `until`, or Unknown when the bus does not say (its reason
// in `why`).
NameWait await_free_name(std::chrono::steady_clock::time_point until, std::string* why = nullptr) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return NameWait::NoBus;
  NameWait result = NameWait::Held;
  for (;;) {
    GError* error = nullptr;
    const auto owned = app_name_owned(bus, &error);
    if (!owned) {
      if (why) *why = error ? error->message : "no answer";
      g_clear_error(&error);
      result = NameWait::Unknown;
      break;
    }
    if (!*owned) {
      result = NameWait::Free;
      break;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    g_usleep(50 * 1000);
  }
  g_object_unref(bus);
  return result;
}

bool name_let_go(NameWait wait) { return wait == NameWait::Free || wait == NameWait::NoBus; }

// g_application_register, given up at `until`: the call that asks a running instance for its
// actions otherwise waits GLib's own 25 s, and a quitting instance holds its name without
// answering. A registration given up ends with G_IO_ERROR_CANCELLED.
bool register_until(GApplication* app, std::chrono::steady_clock::time_point until, GError** error) {
  GCancellable* cancel = g_cancellable_new();
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread deadline([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_until(lock, until, [&] { return done; })) g_cancellable_cancel(cancel);
  });
  const gboolean ok = g_application_register(app, cancel, error);
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  deadline.join();
  g_object_unref(cancel);
  return ok;
}

int ms_until(std::chrono::steady_clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 100, 60000));
}

// The running instance handles its messages in order: once it has answered a call sent after the
// activation, it has brought its window up. False when it went away or did not answer by `until`.
bool instance_answers(GApplication* app, std::chrono::steady_clock::time_point until) {
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  const char* path = g_application_get_dbus_object_path(app);
  if (!bus || !path) return true;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, config::kAppIdentifier, path, "org.gtk.Actions", "List", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, ms_until(until),
                                                nullptr, &error);
  if (reply) {
    g_variant_unref(reply);
    return true;
  }
  log::lib()->info("the running instance did not answer its activation: {}", error ? error->message : "no answer");
  g_clear_error(&error);
  return false;
}

}  // namespace

// One reply to one bridge message; taken on the main thread, answered there.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  // A call that was never answered still gets one reply, on the main thread where WebKit wants it.
  ~PendingReply() {
    if (!reply_) return;
    if (on_main_thread()) {
      finish(app::bridge_error("the reply was lost"));
      return;
    }
    post_main([reply = reply_, context = context_] {
      PendingReply last(reply, context);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
    reply_ = nullptr;
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void finish(const std::string& text) {
    if (!reply_) return;
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
    reply_ = nullptr;
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

namespace {

// Replies from any thread land on the main thread. WebKit copies the text; its buffer is kept
// for the next large answer.
void answer(const ReplyPtr& reply, std::string text) {
  if (on_main_thread()) {
    reply->finish(text);
    runtime::give_back_text_buffer(std::move(text));
    return;
  }
  post_main([reply, text = std::move(text)]() mutable {
    reply->finish(text);
    runtime::give_back_text_buffer(std::move(text));
  });
}

void answer_error(const ReplyPtr& reply, const std::string& message) { answer(reply, app::bridge_error(message)); }

// Shows one of the application's own dialogs in front of everything, holding the keyboard, and
// draws it again once the X server shows it. Without a window manager nothing else stacks,
// focuses or exposes a new window: merely mapped, a dialog takes the keyboard only while the
// pointer happens to be over it, and whatever raises the main window covers it. GTK's present
// alone left the keyboard with another window that held it (seen under Xvfb); asked again once
// the dialog is mapped, it takes it.
void show_dialog(GtkWindow* dialog) {
  g_signal_connect(dialog, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     gdk_window_focus(gtk_widget_get_window(w), GDK_CURRENT_TIME);
                     gtk_widget_queue_draw(w);
                     return FALSE;
                   }),
                   nullptr);
  gtk_window_present(dialog);
}

GdkPixbuf* icon_pixbuf(int size) {
  const auto rgba = media::render_app_icon(size);
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

void finish_scheme(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                   const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

// The catalog's answer for the media routes; false until set-up has published the state.
class StateMediaCatalog : public media::MediaCatalog {
 public:
  void publish(std::shared_ptr<app::AppState> state) {
    std::lock_guard lock(mu_);
    state_ = std::move(state);
  }
  bool is_path_servable(const std::string& path) override {
    std::shared_ptr<app::AppState> state;
    {
      std::lock_guard lock(mu_);
      state = state_;
    }
    return state && state->db && state->db->is_path_servable(path);
  }

 private:
  std::mutex mu_;
  std::shared_ptr<app::AppState> state_;
};

class GtkEmitter : public ports::Emitter {
 public:
  explicit GtkEmitter(Shell* shell) : shell_(shell) {}
  void emit(const std::string& event, const OJson& payload) override { emit_text(event, app::to_text(payload)); }
  void emit_text(const std::string& event, std::string payload_json) override {
    post_main([shell = shell_, event, text = std::move(payload_json)]() mutable {
      shell->emit_to_page(event, text);
      runtime::give_back_text_buffer(std::move(text));
    });
  }

 private:
  Shell* shell_;
};

// Whether this process put the web processes' engine option into its environment.
bool top_jit_tier_set_here = false;

class GtkOpener : public ports::Opener {
 public:
  explicit GtkOpener(GtkWindow* window) : window_(window) {}
  void open_url(const std::string& url) override {
    if (!app::opener_allows(url)) throw AppError::msg("not allowed to open this URL");
    call_main_wait([this, url] {
      GError* error = nullptr;
      // As the toolkit opens it, but without the option meant for our own web processes: the
      // program that opens it (a browser among them) keeps its own engine's settings.
      GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(window_)));
      gdk_app_launch_context_set_timestamp(context, GDK_CURRENT_TIME);
      if (top_jit_tier_set_here) g_app_launch_context_unsetenv(G_APP_LAUNCH_CONTEXT(context), kTopJitTierVariable);
      const bool opened = g_app_info_launch_default_for_uri(url.c_str(), G_APP_LAUNCH_CONTEXT(context), &error);
      g_object_unref(context);
      if (!opened) {
        const std::string msg = error ? error->message : "the URL could not be opened";
        if (error) g_error_free(error);
        throw AppError::msg(msg);
      }
    });
  }

 private:
  GtkWindow* window_;
};

// The open dialog, shown on the main thread; the worker that asked waits for its answer.
class GtkDialog : public ports::Dialog {
 public:
  explicit GtkDialog(GtkWindow* window) : window_(window) {}
  std::vector<std::string> open(const ports::DialogOptions& options) override {
    if (on_main_thread()) throw AppError::msg("the dialog cannot be shown from the main thread");
    auto done = std::make_shared<std::promise<std::vector<std::string>>>();
    auto answer = done->get_future();
    post_main([window = window_, options, done] { show(window, options, done); });
    return answer.get();
  }

 private:
  using Done = std::shared_ptr<std::promise<std::vector<std::string>>>;

  static void show(GtkWindow* window, const ports::DialogOptions& o, const Done& done) {
    const std::string title = o.title.value_or(o.directory ? "Choose folder" : "Choose files");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), window, o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), o.multiple);
    if (o.default_path) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), o.default_path->c_str());
    // Filters narrow file choices only; a folder dialog has no use for them.
    if (!o.directory) {
      for (const auto& f : o.filters) {
        if (f.extensions.empty()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.empty() ? "Files" : f.name.c_str());
        for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, app::extension_pattern(e).c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);  // takes the floating reference
      }
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          std::vector<std::string> paths;
          if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            for (GSList* f = files; f; f = f->next) {
              paths.emplace_back(static_cast<const char*>(f->data));
              g_free(f->data);
            }
            g_slist_free(files);
          }
          (*static_cast<Done*>(data))->set_value(std::move(paths));
          g_object_unref(dialog);
        }),
        new Done(done), +[](gpointer data, GClosure*) { delete static_cast<Done*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  GtkWindow* window_;
};

class GtkDrag : public ports::Drag {
 public:
  explicit GtkDrag(Shell* shell) : shell_(shell) {}
  void start(const std::vector<std::string>& paths, const std::string& image) override {
    call_main_wait([&] { shell_->start_drag(paths, image); });
  }

 private:
  Shell* shell_;
};

// A restart starts the installed program by its installed path: after an update this process
// still runs the replaced file. The new process waits for this one to end before it claims the
// application (update/restart.h), so it is started first, where a failure can still reach the page.
class ShellProcess : public ports::Process {
 public:
  ShellProcess(Shell* shell, std::string program, std::vector<std::string> args)
      : shell_(shell), program_(std::move(program)), args_(std::move(args)) {}
  void restart() override {
    const pid_t pid = update::start_successor(program_, args_);
    log::lib()->info("restarting into {} (process {})", program_, pid);
    // Later on the main loop, so that the page has its reply first.
    post_main([shell = shell_] { shell->quit_for_restart(); });
  }

 private:
  Shell* shell_;
  std::string program_;
  std::vector<std::string> args_;
};

bool parse_options(int argc, char** argv, Options& out, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--automation") {
      out.automation = true;
    } else if (arg == "--version") {
      out.version = true;
    } else if (arg == "--help" || arg == "-h") {
      out.help = true;
    } else {
      error = "unknown option: " + arg;
      return false;
    }
  }
  return true;
}

Shell::Shell(Options options, std::vector<std::string> argv, std::optional<pid_t> predecessor)
    : options_(options),
      argv_(std::move(argv)),
      media_catalog_(std::make_shared<StateMediaCatalog>()),
      predecessor_(predecessor) {
  if (predecessor_) hand_over_until_ = std::chrono::steady_clock::now() + update::kHandOverLimit;
}

Shell::~Shell() = default;

int Shell::run() {
  char* args[] = {argv_.empty() ? const_cast<char*>("quorvane-desktop") : argv_[0].data(), nullptr};
  // As g_application_run would, before the registration below initialises GTK.
  if (!g_get_prgname()) {
    gchar* name = g_path_get_basename(args[0]);
    g_set_prgname(name);
    g_free(name);
  }
  if (predecessor_) await_name_release();
  // A start that meets an instance on its way out (its window closed, its uploads being let go)
  // waits for it, within bounds, and starts in its place; one that meets an instance that stays
  // hands over to it.
  const auto until = std::chrono::steady_clock::now() + kLeavingInstanceWait;
  for (;;) {
    app_ = gtk_application_new(config::kAppIdentifier, G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    if (!register_until(G_APPLICATION(app_), until, &error)) {
      const bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      const bool leaving = !timed_out && owner_was_leaving(error);
      if (!leaving || std::chrono::steady_clock::now() >= until || !name_let_go(await_free_name(until))) {
        const std::string why = timed_out ? kNoAnswer : error->message;
        log::lib()->error("the application could not register: {}", why);
        std::fprintf(stderr, "Quorvane could not start: %s\n", why.c_str());
        g_error_free(error);
        return 1;
      }
      log::lib()->info("the running instance went away while it was asked: starting in its place ({})",
                       error->message);
      g_error_free(error);
      g_object_unref(app_);
      continue;
    }
    if (!g_application_get_is_remote(G_APPLICATION(app_))) break;
    g_application_activate(G_APPLICATION(app_));
    if (instance_answers(G_APPLICATION(app_), until)) {
      std::fprintf(stderr, "Quorvane is already running; its window was brought to the front.\n");
      return 0;
    }
    if (!name_let_go(await_free_name(until))) {
      log::lib()->error("the running instance was not brought up: {}", kNoAnswer);
      std::fprintf(stderr, "Quorvane could not start: %s\n", kNoAnswer);
      return 1;
    }
    log::lib()->info("the running instance went away while it was being brought up: starting in its place");
    g_object_unref(app_);
  }
  g_signal_connect(app_, "activate", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                     static_cast<Shell*>(self)->on_activate();
                   }),
                   this);
  const int status = g_application_run(G_APPLICATION(app_), 1, args);
  // Uploads still running are abandoned; the next start takes them up again.
  app::stop_background(state_);
  return exit_status_ != 0 ? exit_status_ : status;
}

void Shell::on_activate() {
  if (activated_) {
    show_again();
    return;
  }
  activated_ = true;
  app::DataFolder folder;
  try {
    data_dir_ = app::default_data_dir();
    // The page loads only once this process owns the data folder.
    // On the bus this process holds the application's name, so another holder of the folder has
    // let go of the name: it is on its way out.
    const bool on_bus = g_application_get_dbus_connection(G_APPLICATION(app_)) != nullptr;
    const auto wait = std::max<std::chrono::milliseconds>(hand_over_left(), on_bus ? kLeavingInstanceWait
                                                                                    : std::chrono::milliseconds(0));
    folder = app::claim_data_folder(data_dir_, true, wait);
  } catch (const std::exception& e) {
    fail_setup(app::StartStep::DataFolder, e.what());
    return;
  }
  build_window();
  // The catalog, the platform client and the upload engine need no GTK: they are made on another
  // thread while the web views are built and the web engine starts up.
  content_ = std::make_shared<GtkContentView>(window_, overlay_, config::web_origin());
  app::ShellServices services;
  services.emitter = std::make_shared<GtkEmitter>(this);
  services.opener = std::make_shared<GtkOpener>(window_);
  services.dialog = std::make_shared<GtkDialog>(window_);
  services.drag = std::make_shared<GtkDrag>(this);
  const auto update_settings = update::settings_from_env();
  services.process = std::make_shared<ShellProcess>(
      this, update_settings.installed_program,
      std::vector<std::string>(argv_.begin() + std::min<std::size_t>(1, argv_.size()), argv_.end()));
  services.updates = std::make_shared<update::UpdaterPort>(update_settings);
  services.content_webview = content_;
  auto state = std::async(std::launch::async, [folder = std::move(folder), services = std::move(services)]() mutable {
    return app::build_state(std::move(folder), std::move(services));
  });
  try {
    build_main_view();
  } catch (const std::exception& e) {
    fail_setup(app::StartStep::Window, e.what());
    return;
  }
  // None of the page's requests or commands is handled before this function has returned.
  webkit_web_view_load_uri(main_view_, kPageUrl);
  gtk_widget_show_all(GTK_WIDGET(window_));
  try {
    state_ = state.get();
  } catch (const std::exception& e) {
    fail_setup(app::StartStep::Catalog, e.what());
    return;
  }
  setup();
}

void Shell::build_window() {
  try {
    window_state_file_ = app::window_state_path();
    window_state_ = app::load_window_state(window_state_file_);
  } catch (const std::exception& e) {
    log::lib()->warn("window state is not kept: {}", e.what());
  }
  window_ = GTK_WINDOW(gtk_application_window_new(app_));
  gtk_window_set_title(window_, kWindowTitle);
  gtk_window_set_default_size(window_, window_state_.width, window_state_.height);
  if (window_state_.x && window_state_.y) gtk_window_move(window_, *window_state_.x, *window_state_.y);
  if (window_state_.maximized) gtk_window_maximize(window_);
  GdkPixbuf* icon = icon_pixbuf(32);
  gtk_window_set_icon(window_, icon);
  g_object_unref(icon);

  overlay_ = GTK_OVERLAY(gtk_overlay_new());
  gtk_widget_set_size_request(GTK_WIDGET(overlay_), app::kWindowMinWidth, app::kWindowMinHeight);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(overlay_));
  g_signal_connect(overlay_, "get-child-position", G_CALLBACK(on_child_position), this);
  g_signal_connect(overlay_, "size-allocate", G_CALLBACK(on_size_allocate), this);
  g_signal_connect(overlay_, "drag-data-get", G_CALLBACK(on_drag_data_get), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  // On the window rather than as an application action: those are offered to every program on
  // the session bus.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
}

void Shell::build_main_view() {
  // WebKit blinks a focused field's caret for as long as the field has the focus, and under
  // software rendering every blink composites the whole page again: about 5 % of a core, for good,
  // on a screen that waits for typing (GTK's own fields stop after gtk-cursor-blink-timeout;
  // WebKit has no such pause and cannot be nudged into one without focus events in the page).
  // So the caret blinks once in days. Blinking switched off instead is steady only when the page
  // is composited: painted without compositing, WebKit then draws the focused field again
  // without end (3-11 % of a core). The web views' processes take the settings from this one.
  constexpr int kCaretBlinkMs = 1'000'000'000;
  g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", kCaretBlinkMs, nullptr);

  media_http_ = std::make_unique<media::MediaHttpServer>(media_catalog_);
  csp_ = app::content_security_policy(embedded_script_hash(), media_http_->origin());

  const auto base = data_dir_ / "webdata" / "main";
  // A data store on disk keeps the page's local storage (preferences, theme) across restarts.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (base / "data").c_str(), "base-cache-directory", (base / "cache").c_str(), nullptr);
  main_context_ = new_web_context(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(main_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(main_context_, "app", on_app_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(main_context_, "qvxmedia", on_media_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(main_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  webkit_security_manager_register_uri_scheme_as_secure(security, "qvxmedia");
  // The page saves files only through the native roads (download commands, the save dialog of
  // the content view); a download started in it is cancelled before anything is written.
  g_signal_connect(main_context_, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     log::lib()->info("main webview: refused a download");
                     webkit_download_cancel(download);
                   }),
                   nullptr);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(main_context_, TRUE);
    g_signal_connect(main_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, kWindowTitle);
                       webkit_application_info_set_version(info, config::kVersionMajor, config::kVersionMinor,
                                                           config::kVersionPatch);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                                          return static_cast<Shell*>(s)->main_view_;
                                        }),
                                        self);
                     }),
                     this);
  }

  main_content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(main_content_, kBridgeHandler, nullptr);
  g_signal_connect(main_content_, "script-message-with-reply-received::qvx", G_CALLBACK(on_bridge_message), this);
  const std::string script = bridge_script(media_http_->base_url(), config::web_origin());
  const char* allow[] = {"app://localhost/*", nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(main_content_, user_script);
  webkit_user_script_unref(user_script);

  main_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", main_context_, "user-content-manager",
                                            main_content_, "is-controlled-by-automation",
                                            options_.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(main_view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Without a GPU, compositing runs through Mesa's software driver: every changed pixel
  // composites the whole window again (a dot changing colour once a second cost 3 % of a core,
  // 0.3 % painted without) and the driver's buffers held most of the process's memory after a
  // day of galleries. Painted without compositing, the gallery scrolls as fast or faster.
  if (draws_in_software()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    log::lib()->info("shell webview: no GPU, drawn without compositing");
  }
  if (options_.automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(main_view_, "decide-policy", G_CALLBACK(on_main_policy), this);
  g_signal_connect(main_view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(main_view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(main_view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(main_view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(main_view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(main_view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(main_view_));
}

void Shell::setup() {
  auto lib = log::lib();
  std::string start_url;
  try {
    start_url = commands::site_url(config::web_origin(), "/account");
  } catch (const std::exception&) {
    fail_setup(app::StartStep::Window, "invalid content start url");
    return;
  }
  const double scale = content_->scale_factor().value_or(1.0);
  const auto inner = content_->inner_size_physical();
  if (!inner) {
    fail_setup(app::StartStep::Window, "the size of window \"main\" cannot be read");
    return;
  }
  const double strip = config::google_desktop_client_id() ? commands::kGoogleStrip : 0;
  const GdkRectangle initial{0, 0, static_cast<int>(std::max(inner->first / scale, 0.0)),
                             static_cast<int>(std::max(inner->second / scale - strip, 0.0))};
  content_->attach(data_dir_, start_url, initial, on_media_scheme, this);
  if (lib->should_log(spdlog::level::info)) {
    if (const char* uri = webkit_web_view_get_uri(main_view_)) {
      const std::string u = uri;
      lib->info("shell webview: {} ({})", u.substr(0, u.find(':')), u);
    }
  }
  content_->set_bounds(0, 0, 0, 0);

  dispatcher_ = std::make_unique<app::Dispatcher>(state_);
  app::register_all_commands(*dispatcher_);
  media_catalog_->publish(state_);
  app::start_background(state_);
}

void Shell::fail_setup(app::StartStep step, const std::string& message) {
  log::lib()->error("set-up failed: {}", message);
  std::fprintf(stderr, "Quorvane could not start: %s\n", message.c_str());
  exit_status_ = 1;
  // Started from the desktop's menu nobody reads standard error: the failure gets a window of
  // its own, and the application ends once it is answered.
  const auto failure = app::describe_startup_failure(step, message, data_dir_);
  const std::string text = app::startup_failure_text(failure);
  if (window_) gtk_widget_hide(GTK_WIDGET(window_));
  GtkWidget* box = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                          failure.heading.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", text.c_str());
  // The file's path can be copied out of the dialog.
  GList* labels = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))));
  for (GList* l = labels; l; l = l->next)
    if (GTK_IS_LABEL(l->data)) gtk_label_set_selectable(GTK_LABEL(l->data), TRUE);
  g_list_free(labels);
  gtk_dialog_add_button(reinterpret_cast<::GtkDialog*>(box), "_Quit", GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(reinterpret_cast<::GtkDialog*>(box), GTK_RESPONSE_CLOSE);
  gtk_window_set_title(GTK_WINDOW(box), kWindowTitle);
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  GdkPixbuf* icon = icon_pixbuf(32);
  gtk_window_set_icon(GTK_WINDOW(box), icon);
  g_object_unref(icon);
  // The application runs for as long as the dialog is up.
  gtk_window_set_application(GTK_WINDOW(box), app_);
  g_signal_connect(box, "response", G_CALLBACK(+[](::GtkDialog* d, gint, gpointer app) {
                     gtk_widget_destroy(GTK_WIDGET(d));
                     g_application_quit(G_APPLICATION(app));
                   }),
                   app_);
  std::string one_line = text;
  std::replace(one_line.begin(), one_line.end(), '\n', ' ');
  log::lib()->info("start-up failure shown: {}: {}", failure.heading, one_line);
  show_dialog(GTK_WINDOW(box));
}

// ---- schemes -------------------------------------------------------------------------------

void Shell::on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !starts_with(uri, kPageOrigin)) {
    finish_scheme(request, 404, "text/plain", {}, "");
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
  if (path.empty() || path == "/") path = "/index.html";
  const EmbeddedAsset* asset = find_asset(path);
  if (!asset) {
    finish_scheme(request, 404, "text/plain", {}, "");
    return;
  }
  const auto body = decompress(*asset);
  if (!body) {
    finish_scheme(request, 500, "text/plain", {}, "");
    return;
  }
  const std::string mime = app::mime_for_path(path);
  std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", mime}};
  if (path == "/index.html") headers.emplace_back("Content-Security-Policy", self->csp_);
  finish_scheme(request, 200, mime, headers, *body);
}

void Shell::on_media_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  media::MediaRequest req;
  WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
  req.view_label = from && from == self->main_view_ ? media::kMainViewLabel : "content";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  req.target = media::media_target_of_uri(uri ? uri : "");
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* range = soup_message_headers_get_one(h, "Range")) req.range = range;
  if (!self->state_) {
    finish_scheme(request, 500, "", {}, "");
    return;
  }
  if (req.view_label != media::kMainViewLabel) {
    const auto refused = media::serve_local_media(self->media_catalog_.get(), req);
    finish_scheme(request, refused.status, "", refused.headers, refused.body);
    return;
  }
  g_object_ref(request);
  // Files are read off the main thread; the answer is handed back to it.
  self->state_->pool->submit([self, request, req = std::move(req)] {
    auto response = std::make_shared<media::MediaResponse>(media::serve_local_media(self->media_catalog_.get(), req));
    post_main([request, response] {
      const std::string* type = response->header("Content-Type");
      finish_scheme(request, response->status, type ? *type : "", response->headers, response->body);
      g_object_unref(request);
    });
  });
}

// ---- bridge --------------------------------------------------------------------------------

gboolean Shell::on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) {
  auto* self = static_cast<Shell*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  const char* page = self->main_view_ ? webkit_web_view_get_uri(self->main_view_) : nullptr;
  if (!page || !starts_with(page, kPageOrigin)) {
    answer_error(pending, "not allowed");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    answer_error(pending, "invalid bridge message: not a text");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  app::BridgeCall call;
  try {
    call = app::parse_bridge_call(text ? text : "");
  } catch (const std::exception& e) {
    g_free(text);
    answer_error(pending, e.what());
    return TRUE;
  }
  g_free(text);
  if (!self->content_scheduled_ && self->content_) {
    // The content view's own web engine starts once the page has drawn its first screen, out of
    // its way; a command that needs the view earlier makes it at once.
    self->content_scheduled_ = true;
    g_timeout_add(kContentViewDelayMs, +[](gpointer s) -> gboolean {
      static_cast<Shell*>(s)->content_->create();
      return G_SOURCE_REMOVE;
    }, self);
  }

  if (!self->dispatcher_) {
    answer_error(pending, "state not managed for field `AppState`");
    return TRUE;
  }
  ports::Notify notify;
  if (call.channel != 0)
    notify = [self, channel = call.channel](const OJson& message) {
      post_main([self, channel, text = app::to_text(message)] { self->send_to_channel(channel, text); });
    };
  // The dispatcher writes the whole bridge message; it reaches WebKit without another copy.
  self->dispatcher_->invoke_or_reject(
      call.cmd, call.args, app::bridge_framing(),
      [pending](bool, std::string message) { answer(pending, std::move(message)); }, std::move(notify));
  return TRUE;
}

void Shell::start_drag(const std::vector<std::string>& paths, const std::string& image_path) {
  std::vector<std::string> uris;
  for (const auto& path : paths) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) throw AppError::msg("file not found: " + path);
    uris.emplace_back(uri);
    g_free(uri);
  }
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  GdkEvent* event = gtk_get_current_event();
  // The overlay is the source: it has no drag handling of its own, unlike the web view.
  GdkDragContext* ctx =
      gtk_drag_begin_with_coordinates(GTK_WIDGET(overlay_), targets, GDK_ACTION_COPY, 1, event, -1, -1);
  gtk_target_list_unref(targets);
  if (event) gdk_event_free(event);
  if (!ctx) throw AppError::msg("the drag could not start");
  drag_out_uris_ = std::move(uris);
  GdkPixbuf* image = nullptr;
  if (!image_path.empty())
    image = gdk_pixbuf_new_from_file_at_scale(image_path.c_str(), kDragImageEdge, kDragImageEdge, TRUE, nullptr);
  if (!image) image = icon_pixbuf(kDragImageEdge);
  gtk_drag_set_icon_pixbuf(ctx, image, gdk_pixbuf_get_width(image) / 2, gdk_pixbuf_get_height(image) / 2);
  g_object_unref(image);
}

void Shell::on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  std::vector<gchar*> uris;
  for (auto& u : self->drag_out_uris_) uris.push_back(u.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

void Shell::quit_for_restart() {
  // The new window opens where this one is; uploads are abandoned and taken up by the new process.
  quit_now();
}

void Shell::quit_now() {
  if (state_save_source_) {
    g_source_remove(state_save_source_);
    state_save_source_ = 0;
  }
  if (!hidden_) save_window_state();
  if (background_watch_) {
    g_source_remove(background_watch_);
    background_watch_ = 0;
  }
  // The watches end with the process; a quit while any runs says so.
  if (state_) {
    const auto folders = app::watched_folders(*state_);
    if (!folders.empty()) {
      log::lib()->info("quitting with {} folders watched: the watches stop", folders.size());
      notify(kUploadingNotification, app::stopped_watching_text(folders));
    }
  }
  // A notification handed to the bus goes out before the process ends.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_)))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  // The way out of any exit: running uploads are abandoned, and the next start takes them up.
  g_application_quit(G_APPLICATION(app_));
}

std::optional<app::QueueTally> Shell::look_at_queue(const char* when) {
  try {
    return app::tally_queue(*state_, finished_before_);
  } catch (const std::exception& e) {
    log::lib()->warn("the queue cannot be read{}: {}", when, e.what());
    return std::nullopt;
  }
}

bool Shell::keep_uploading_hidden() {
  if (!state_ || !state_->db || hidden_) return false;
  finished_before_.clear();
  const auto tally = look_at_queue(" at the window's close");
  if (!tally) return false;
  const auto folders = app::watched_folders(*state_);
  if (folders.empty() && tally->moving == 0 && !tally->halted) {
    if (tally->left == 0) return false;
    // What is left waits for the photographer: the process ends, and says what it leaves.
    log::lib()->info("window closed with {} uploads left that cannot go on: quitting", tally->left);
    notify(kUploadingNotification, app::stopped_uploading_text(*tally));
    quit_now();
    return true;
  }
  try {
    finished_before_ = app::finished_jobs(*state_);
  } catch (const std::exception& e) {
    log::lib()->warn("the finished jobs cannot be read at the window's close: {}", e.what());
  }
  const std::uint64_t left = tally->halted ? tally->left : tally->moving;
  log::lib()->info("window closed with {} uploads left and {} folders watched: going on in the background", left,
                   folders.size());
  hidden_ = true;
  idle_looks_ = 0;
  gtk_widget_hide(GTK_WIDGET(window_));
  notify(kUploadingNotification,
         folders.empty() ? app::keeps_uploading_text(left) : app::keeps_watching_text(folders, left));
  background_watch_ = g_timeout_add_seconds(
      kBackgroundLookSeconds, +[](gpointer self) -> gboolean { return static_cast<Shell*>(self)->watch_background(); },
      this);
  return true;
}

void Shell::show_again() {
  if (!window_) return;
  if (hidden_) {
    log::lib()->info("started again: the window is back");
    hidden_ = false;
    if (background_watch_) {
      g_source_remove(background_watch_);
      background_watch_ = 0;
    }
    if (g_application_get_dbus_connection(G_APPLICATION(app_)))
      g_application_withdraw_notification(G_APPLICATION(app_), kUploadingNotification);
  }
  gtk_window_present(window_);
}

gboolean Shell::watch_background() {
  const auto tally = look_at_queue("");
  if (!tally) return G_SOURCE_CONTINUE;
  // A watched folder keeps the process until an explicit quit. Otherwise nothing that can move at
  // two looks in a row: a job passes through no state that is not counted, but the sign-in may be
  // between an expired token and its refresh at one look.
  const bool idle = tally->moving == 0 && !tally->halted && app::watched_folders(*state_).empty();
  idle_looks_ = idle ? idle_looks_ + 1 : 0;
  if (idle_looks_ < 2) return G_SOURCE_CONTINUE;
  background_watch_ = 0;
  if (tally->left > 0) {
    log::lib()->info("the uploads left in the background cannot go on ({} uploaded, {} left): quitting",
                     tally->uploaded, tally->left);
    notify(kUploadingNotification, app::stopped_uploading_text(*tally));
  } else {
    log::lib()->info("the uploads left in the background are done ({} uploaded, {} failed): quitting",
                     tally->uploaded, tally->failed);
    notify(kUploadingNotification, app::finished_uploading_text(*tally));
  }
  quit_now();
  return G_SOURCE_REMOVE;
}

void Shell::notify(const char* id, const std::string& text) {
  // Without a bus there is nowhere to show it. With one, the message goes out without waiting
  // for an answer, so a missing notification service holds up nothing.
  if (!g_application_get_dbus_connection(G_APPLICATION(app_))) return;
  GNotification* notification = g_notification_new(text.c_str());
  g_application_send_notification(G_APPLICATION(app_), id, notification);
  g_object_unref(notification);
}

std::chrono::milliseconds Shell::hand_over_left() const {
  if (!predecessor_) return {};
  const auto left = hand_over_until_ - std::chrono::steady_clock::now();
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left), std::chrono::milliseconds(0));
}

void Shell::await_name_release() {
  log::lib()->info("restarted from process {}: waiting for it to end", *predecessor_);
  std::string why;
  // Without a bus there is no name to wait for; the data folder's lock still is.
  switch (await_free_name(hand_over_until_, &why)) {
    case NameWait::Free:
      log::lib()->info("process {} has let go of the application", *predecessor_);
      break;
    case NameWait::NoBus:
      break;
    case NameWait::Held:
      log::lib()->warn("process {} still holds the application after {} s", *predecessor_,
                       update::kHandOverLimit.count());
      break;
    case NameWait::Unknown:
      log::lib()->warn("the application's name cannot be looked up: {}", why);
      break;
  }
}

// ---- window --------------------------------------------------------------------------------

gboolean Shell::on_main_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && starts_with(uri, kPageOrigin)) return FALSE;
  }
  // The page stays on its own origin; links leave through the opener.
  log::lib()->info("main webview: refused a navigation away from the page");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean Shell::on_script_dialog(WebKitWebView*, WebKitScriptDialog* request, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
  // The page asks only these; anything else keeps the engine's own.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  const app::PageConfirm asked = app::split_page_confirm(webkit_script_dialog_get_message(request));
  // The page's text is shown as text, never as markup.
  GtkWidget* box = gtk_message_dialog_new(self->window_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                          confirm ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", asked.text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), kWindowTitle);
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER_ON_PARENT);
  auto* dialog = reinterpret_cast<::GtkDialog*>(box);
  if (confirm) {
    // The page confirms only what it cannot take back: the confirming button names the step and
    // Enter, like Escape, keeps things as they are.
    GtkWidget* cancel = gtk_dialog_add_button(dialog, "_Cancel", GTK_RESPONSE_CANCEL);
    GtkWidget* go = gtk_dialog_add_button(dialog, asked.action.empty() ? "_OK" : asked.action.c_str(), GTK_RESPONSE_OK);
    gtk_button_set_use_underline(GTK_BUTTON(go), asked.action.empty());
    gtk_style_context_add_class(gtk_widget_get_style_context(go), "destructive-action");
    gtk_dialog_set_default_response(dialog, GTK_RESPONSE_CANCEL);
    gtk_widget_grab_focus(cancel);
  } else {
    gtk_dialog_set_default_response(dialog, GTK_RESPONSE_OK);
  }
  // The page waits until the request is closed: once, when the dialog goes, however it goes (an
  // answer, Escape, the window closing under it).
  g_signal_connect_data(
      box, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer r) {
        webkit_script_dialog_close(static_cast<WebKitScriptDialog*>(r));
      }),
      webkit_script_dialog_ref(request),
      +[](gpointer r, GClosure*) { webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(r)); }, GConnectFlags(0));
  g_signal_connect(box, "response", G_CALLBACK(+[](::GtkDialog* box, gint response, gpointer r) {
                     auto* req = static_cast<WebKitScriptDialog*>(r);
                     if (webkit_script_dialog_get_dialog_type(req) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
                       webkit_script_dialog_confirm_set_confirmed(req, response == GTK_RESPONSE_OK);
                     gtk_widget_destroy(GTK_WIDGET(box));
                   }),
                   request);
  log::lib()->info("page dialog: {}", confirm ? (asked.action.empty() ? "confirm" : "confirm: " + asked.action) : "alert");
  show_dialog(GTK_WINDOW(box));
  return TRUE;
}

gboolean Shell::on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (!self->content_ || widget != GTK_WIDGET(self->content_->view())) return FALSE;
  *allocation = self->content_->bounds();
  return TRUE;
}

void Shell::on_size_allocate(GtkWidget*, GdkRectangle*, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (!self->state_ || !self->state_->content_visible->load(std::memory_order_acquire)) return;
  if (self->refit_pending_) return;
  self->refit_pending_ = true;
  // A resize queued from inside an allocation is ignored by GTK, so the refit waits for idle.
  post_main([self] {
    self->refit_pending_ = false;
    self->refit_content();
  });
}

void Shell::refit_content() {
  if (!state_ || !content_ || !state_->content_visible->load(std::memory_order_acquire)) return;
  app::ContentInset inset;
  {
    std::lock_guard lock(state_->content_inset_mu);
    inset = state_->content_inset;
  }
  commands::reposition_content(*content_, inset.left, inset.top, inset.bottom);
}

gboolean Shell::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (!self->window_state_.maximized) {
    int w = 0, h = 0, x = 0, y = 0;
    gtk_window_get_size(self->window_, &w, &h);
    gtk_window_get_position(self->window_, &x, &y);
    self->window_state_.width = std::max(w, app::kWindowMinWidth);
    self->window_state_.height = std::max(h, app::kWindowMinHeight);
    self->window_state_.x = x;
    self->window_state_.y = y;
  }
  self->schedule_state_save();
  return FALSE;
}

gboolean Shell::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  self->window_state_.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  self->schedule_state_save();
  return FALSE;
}

gboolean Shell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  self->save_window_state();
  return self->keep_uploading_hidden() ? TRUE : FALSE;
}

gboolean Shell::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (mods != GDK_CONTROL_MASK || gdk_keyval_to_lower(event->keyval) != GDK_KEY_q) return FALSE;
  log::lib()->info("quit (Ctrl+Q)");
  static_cast<Shell*>(data)->quit_now();
  return TRUE;
}

void Shell::schedule_state_save() {
  if (state_save_source_) g_source_remove(state_save_source_);
  state_save_source_ = g_timeout_add(
      400,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<Shell*>(data);
        self->state_save_source_ = 0;
        self->save_window_state();
        return G_SOURCE_REMOVE;
      },
      this);
}

void Shell::save_window_state() {
  if (window_state_file_.empty()) return;
  try {
    app::save_window_state(window_state_file_, window_state_);
  } catch (const std::exception& e) {
    log::lib()->warn("window state not saved: {}", e.what());
  }
}

// ---- drops ---------------------------------------------------------------------------------

bool Shell::is_outside_file_drag(GtkWidget* widget, GdkDragContext* ctx) const {
  // Drags that start inside the page are the page's own; only other programs' files are ours.
  if (gtk_drag_get_source_widget(ctx)) return false;
  return gtk_drag_dest_find_target(widget, ctx, nullptr) != GDK_NONE &&
         g_list_find(gdk_drag_context_list_targets(ctx), gdk_atom_intern_static_string("text/uri-list"));
}

void Shell::reset_drop() {
  if (drop_.leave_source) g_source_remove(drop_.leave_source);
  drop_ = Drop{};
}

void Shell::emit_drop(const char* type) {
  const auto payload = app::drag_drop_payload(type, drop_.paths, drop_.x, drop_.y);
  emit_to_page(app::kDragDropEvent, app::to_text(payload));
}

gboolean Shell::on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (gtk_drag_get_source_widget(ctx) == GTK_WIDGET(self->overlay_)) {
    gdk_drag_status(ctx, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  if (!self->is_outside_file_drag(widget, ctx)) return FALSE;
  auto& d = self->drop_;
  if (d.ctx != ctx) {
    self->reset_drop();
    d.ctx = ctx;
  }
  if (d.leave_source) {
    g_source_remove(d.leave_source);
    d.leave_source = 0;
  }
  d.x = x;
  d.y = y;
  if (!d.requested) {
    d.requested = true;
    gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  } else if (d.have_data) {
    self->emit_drop(d.entered ? "over" : "enter");
    d.entered = true;
  }
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

void Shell::on_drag_leave(GtkWidget* widget, GdkDragContext* ctx, guint, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (self->drop_.ctx != ctx) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave just before every drop: the leave counts only if no drop follows.
  if (self->drop_.leave_source) g_source_remove(self->drop_.leave_source);
  self->drop_.leave_source = g_idle_add(
      +[](gpointer p) -> gboolean {
        auto* s = static_cast<Shell*>(p);
        s->drop_.leave_source = 0;
        if (!s->drop_.dropping) {
          s->drop_.paths.clear();
          s->emit_drop("leave");
          s->reset_drop();
        }
        return G_SOURCE_REMOVE;
      },
      self);
}

gboolean Shell::on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (self->drop_.ctx != ctx) return FALSE;
  auto& d = self->drop_;
  if (d.leave_source) {
    g_source_remove(d.leave_source);
    d.leave_source = 0;
  }
  d.dropping = true;
  d.drop_time = time;
  d.x = x;
  d.y = y;
  if (d.have_data) {
    self->emit_drop("drop");
    gtk_drag_finish(ctx, TRUE, FALSE, time);
    self->reset_drop();
  } else if (!d.requested) {
    d.requested = true;
    gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  }
  return TRUE;
}

void Shell::on_drag_data_received(GtkWidget* widget, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint,
                                  guint time, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  auto& d = self->drop_;
  if (d.ctx != ctx || d.have_data) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const guchar* raw = gtk_selection_data_get_data(data);
  const gint len = gtk_selection_data_get_length(data);
  d.paths = raw && len > 0 ? app::paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(raw),
                                                                        static_cast<std::size_t>(len)))
                           : std::vector<std::string>{};
  d.have_data = true;
  if (d.dropping) {
    self->emit_drop("drop");
    gtk_drag_finish(ctx, TRUE, FALSE, time);
    self->reset_drop();
    return;
  }
  self->emit_drop("enter");
  d.entered = true;
}

// ---- events --------------------------------------------------------------------------------

void Shell::emit_to_page(const std::string& event, const std::string& payload_json) {
  if (!main_view_) return;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "name", "s", event.c_str());
  g_variant_dict_insert(&dict, "payload", "s", payload_json.c_str());
  // Name and payload travel as arguments, never pasted into script text.
  webkit_web_view_call_async_javascript_function(main_view_,
                                                 "if (window.__QVX_NATIVE__) window.__QVX_NATIVE__.emit(name, payload);",
                                                 -1, g_variant_dict_end(&dict), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

void Shell::send_to_channel(std::int64_t channel, const std::string& message_json) {
  if (!main_view_) return;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "id", "x", static_cast<gint64>(channel));
  g_variant_dict_insert(&dict, "message", "s", message_json.c_str());
  webkit_web_view_call_async_javascript_function(
      main_view_, "if (window.__QVX_NATIVE__) window.__QVX_NATIVE__.channel(id, message);", -1,
      g_variant_dict_end(&dict), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// ---- entry ---------------------------------------------------------------------------------

int run(int argc, char** argv) {
  // Before any thread starts: glibc gives every thread that allocates an arena of its own (up to
  // eight per core), and each arena keeps what its thread freed. The upload slots, the command
  // workers and the toolkit's threads then held megabytes each after a day of uploads.
  ::mallopt(M_ARENA_MAX, 2);
  top_jit_tier_set_here = keep_top_jit_tier_off();
  mark_main_thread();
  log::init();
  app::log_starting();
  Options options;
  std::string error;
  if (!parse_options(argc, argv, options, error)) {
    std::fprintf(stderr, "%s\nusage: quorvane-desktop [--version | --help]\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::printf("usage: quorvane-desktop [--version | --help]\n"
                "Opens the Quorvane window; a second start brings the running window to the front.\n");
    return 0;
  }
  if (options.version) {
    std::printf("%s %s\n", config::kProductName, config::kVersion);
    return 0;
  }
  std::vector<std::string> args(argv, argv + argc);
  const auto predecessor = update::take_predecessor();
  // The shell lives until the process ends: there is no orderly stop of the background work.
  auto* shell = new Shell(options, std::move(args), predecessor);
  const int status = shell->run();
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace qv::shell
