// Test helper that plays a file manager under Xvfb, with pointer events synthesised through XTest.
//   qv-desktop-hand X Y TARGET_X TARGET_Y FILE...
//     drags the files from a small window of its own at (X, Y) onto the target point; exits 0
//     once the drag has ended.
//   qv-desktop-hand --type TEXT [WINDOW]
//     types Ctrl+L, TEXT and Return into the window in the middle of the screen (lower case only);
//     given a WINDOW id (as --windows prints it), into that window, once it holds the keyboard
//     (exits 1 when it does not within 20 s).
//   qv-desktop-hand --cancel [WINDOW]
//     presses Escape there.
//   qv-desktop-hand --key KEYSYM [WINDOW]
//     presses that key there (an X keysym name: Return, Escape, Tab; Control+q holds Control
//     down over it).
//   qv-desktop-hand --close TITLE
//     asks the top-level window of that title to close, as a window manager's close button does
//     (WM_DELETE_WINDOW); exits 1 when no such window is mapped.
//   qv-desktop-hand --leaving APP_ID DATA_DIR holding-name|silent|name-released
//     plays an instance of the application on its way out. It holds the data folder's lock and,
//     holding-name, the application's name on the session bus without serving it: the first call
//     to it ends this process unanswered, as the end of a quitting instance does. silent, it holds
//     both and answers no call, for as long as it lives (60 s), printing "asked" at the first.
//     name-released, it lets go of the lock once another process has taken the name. Prints
//     "ready" once it holds what it holds; exits 0 once it has let go, 1 when nobody came within
//     60 s.
//   qv-desktop-hand --notifications APP_ID
//     plays the desktop's notification service (org.freedesktop.Notifications on the session
//     bus): prints "ready" once it holds the name, then "notify: SUMMARY" for each notification
//     shown (" | BODY" after it when there is one), and "gone" once APP_ID, having been on the bus,
//     has left it; exits 0 then, 1 when nothing came within 10 minutes.
//   qv-desktop-hand --windows
//     prints each mapped top-level window, one a line: its id, its title, the id of the window it
//     stands for (WM_TRANSIENT_FOR, 0 for none), its position and size, and the process that drew it
//     (_NET_WM_PID, 0 when unknown): "0x4000a \"Title\" 0x0 0 0 1280 840 4242".
//   qv-desktop-hand --shot FILE.png
//     saves the whole screen, window frames and child views included.
//   qv-desktop-hand --colours WINDOW
//     prints how many different colours that window shows (1 for a blank box: a window that drew
//     nothing, or one that another window covers).
//   qv-desktop-hand --target X Y FROM_X FROM_Y GO_FILE
//     presses at the FROM point and, once GO_FILE exists (the drag has begun), carries the
//     pointer onto a small window of its own at (X, Y) that accepts dropped files, lets go, and
//     prints the dropped URIs, one a line; exits 0 once something was dropped.
//   qv-desktop-hand --drag-out X Y FROM_X FROM_Y COPY_DIR SHOT.png
//     presses at the FROM point and slides a few pixels, holding, as a hand starts dragging a
//     picture out of a web page (the page's drag begins only on a move); once a drag source has
//     taken the drag-and-drop selection, carries the pointer onto the same drop target, saves the
//     screen while hovering there, lets go, copies each dropped file into COPY_DIR as a file
//     manager does, and prints its URI; exits 0 once something was dropped and copied.
// Exits 1 when nothing happened in time.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Drag {
  int x, y, tx, ty;  // the press point and where the pointer is carried to
  bool target_mode = false;
  std::string go_file;  // the pointer waits, pressed, until this file exists
  // Drag-out: the pointer slides and trembles, pressed, until a drag source owns the selection.
  bool hold_until_drag = false;
  Window owner_before = None;
  int held = 0;
  std::string copy_dir;
  std::string shot;  // the screen while hovering over the target
  guint limit_s = 40;  // gives up after this long
  std::vector<std::string> uris;
  Display* display = nullptr;
  int step = 0;
  bool ended = false;
};

constexpr int kSteps = 40;
constexpr int kShotAt = kSteps + 20;

Atom xdnd_selection(Display* display) { return XInternAtom(display, "XdndSelection", False); }

bool save_screen(const std::string& file) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  const bool ok = shot && gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
  if (shot) g_object_unref(shot);
  return ok;
}

gboolean tick(gpointer data) {
  auto* d = static_cast<Drag*>(data);
  const int sx = d->x, sy = d->y;
  if (d->step == 0) {
    if (d->hold_until_drag) d->owner_before = XGetSelectionOwner(d->display, xdnd_selection(d->display));
    XTestFakeMotionEvent(d->display, -1, sx, sy, 0);
    XTestFakeButtonEvent(d->display, 1, True, 0);
  } else if (!d->go_file.empty() && !g_file_test(d->go_file.c_str(), G_FILE_TEST_EXISTS)) {
    return G_SOURCE_CONTINUE;
  } else if (d->hold_until_drag) {
    // Out to 12 pixels from the press, then a pixel to and fro: a drag begun without a motion
    // event of its own looks for a target only on the next move.
    ++d->held;
    const int hx = sx + std::min(d->held, 6) * 2 + d->held % 2;
    XTestFakeMotionEvent(d->display, -1, hx, sy, 0);
    XFlush(d->display);
    const Window owner = XGetSelectionOwner(d->display, xdnd_selection(d->display));
    if (owner != None && owner != d->owner_before) {
      d->hold_until_drag = false;
      d->x = hx;  // carried on from here
    }
    return G_SOURCE_CONTINUE;
  } else if (d->step <= kSteps) {
    const int px = sx + (d->tx - sx) * d->step / kSteps;
    const int py = sy + (d->ty - sy) * d->step / kSteps;
    XTestFakeMotionEvent(d->display, -1, px, py, 0);
  } else if (d->step <= kSteps + 40) {
    // A few moves over the target, as a hand would hover before letting go.
    XTestFakeMotionEvent(d->display, -1, d->tx + (d->step % 2), d->ty, 0);
    if (d->step == kShotAt && !d->shot.empty()) {
      XSync(d->display, False);
      if (!save_screen(d->shot)) std::fprintf(stderr, "could not save %s\n", d->shot.c_str());
    }
  } else {
    XTestFakeButtonEvent(d->display, 1, False, 0);
    XFlush(d->display);
    return G_SOURCE_REMOVE;
  }
  XFlush(d->display);
  ++d->step;
  return G_SOURCE_CONTINUE;
}

// Copies a dropped file into the folder under its own name; false when it cannot.
bool copy_into(const std::string& dir, const char* uri) {
  GFile* from = g_file_new_for_uri(uri);
  gchar* name = g_file_get_basename(from);
  GFile* to = g_file_new_build_filename(dir.c_str(), name, nullptr);
  GError* error = nullptr;
  const bool ok = g_file_copy(from, to, G_FILE_COPY_NONE, nullptr, nullptr, nullptr, &error);
  if (!ok) std::fprintf(stderr, "copy of %s failed: %s\n", uri, error->message);
  g_clear_error(&error);
  g_object_unref(to);
  g_free(name);
  g_object_unref(from);
  return ok;
}

int target_main(Drag& d, int wx, int wy) {
  d.tx = wx + 60;
  d.ty = wy + 60;
  d.target_mode = true;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), wx, wy);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_drag_dest_set(box, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_dest_add_uri_targets(box);
  g_signal_connect(box, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* sel, guint, guint,
                                  gpointer p) {
                     auto* drag = static_cast<Drag*>(p);
                     gchar** uris = gtk_selection_data_get_uris(sel);
                     bool copied = true;
                     for (gchar** u = uris; u && *u; ++u) {
                       if (!drag->copy_dir.empty()) copied = copy_into(drag->copy_dir, *u) && copied;
                       std::printf("%s\n", *u);
                     }
                     std::fflush(stdout);
                     drag->ended = uris && *uris && copied;
                     g_strfreev(uris);
                     g_timeout_add(200, +[](gpointer) -> gboolean {
                       gtk_main_quit();
                       return G_SOURCE_REMOVE;
                     }, nullptr);
                   }),
                   &d);
  gtk_widget_show_all(window);
  d.display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(window));
  g_timeout_add(500, +[](gpointer p) -> gboolean {
    g_timeout_add(15, tick, p);
    return G_SOURCE_REMOVE;
  }, &d);
  g_timeout_add_seconds(d.limit_s, +[](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_main();
  return d.ended ? 0 : 1;
}

}  // namespace

// Mapped top-level windows with their titles.
std::vector<std::pair<Window, std::string>> toplevels(Display* display) {
  std::vector<std::pair<Window, std::string>> out;
  Window root = DefaultRootWindow(display), parent = None, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return out;
  const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
    std::string title;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], net_name, 0, 1024, False, utf8, &type, &format, &items, &after,
                           &data) == Success && data) {
      title.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
    out.emplace_back(children[i], title);
  }
  if (children) XFree(children);
  return out;
}

int close_main(const std::string& title) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  for (const auto& [window, name] : toplevels(display)) {
    Window for_window = None;
    if (name != title || (XGetTransientForHint(display, window, &for_window) && for_window != None)) continue;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &e);
    XSync(display, False);
    return 0;
  }
  return 1;
}

// A call to the bus itself; null when it fails.
GVariant* ask_bus(GDBusConnection* bus, const char* method, GVariant* args, const char* type) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     method, args, G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                     nullptr);
}

enum class Leaving { HoldingName, Silent, NameReleased };

int leaving_main(const std::string& app_id, const std::string& data_dir, Leaving how) {
  const bool holding_name = how != Leaving::NameReleased;
  const std::string lock = data_dir + "/instance.lock";
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return 1;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 1;
  if (holding_name) {
    // Runs on the connection's own thread: nothing here iterates a main loop, as in a quitting
    // instance, whose loop has ended.
    g_dbus_connection_add_filter(
        bus,
        +[](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer silent) -> GDBusMessage* {
          if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
          if (!silent) ::_exit(0);
          static std::once_flag asked;
          std::call_once(asked, [] {
            std::printf("asked\n");
            std::fflush(stdout);
          });
          g_object_unref(message);  // dropped: never answered
          return nullptr;
        },
        how == Leaving::Silent ? reinterpret_cast<gpointer>(1) : nullptr, nullptr);
    GVariant* got = ask_bus(bus, "RequestName", g_variant_new("(su)", app_id.c_str(), 4u /* do not queue */), "(u)");
    guint32 result = 0;
    if (got) {
      g_variant_get(got, "(u)", &result);
      g_variant_unref(got);
    }
    if (result != 1 /* primary owner */) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    g_usleep(60 * G_USEC_PER_SEC);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (int i = 0; i < 3000; ++i) {
    GVariant* got = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", app_id.c_str()), "(b)");
    gboolean owned = FALSE;
    if (got) {
      g_variant_get(got, "(b)", &owned);
      g_variant_unref(got);
    }
    if (owned) {
      g_usleep(300'000);
      return 0;
    }
    g_usleep(20'000);
  }
  return 1;
}

struct NotificationService {
  std::string app_id;
  bool app_seen = false;
  bool gone = false;
  guint32 next_id = 1;
  GMainLoop* loop = nullptr;
};

void on_notification_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* args, GDBusMethodInvocation* call, gpointer data) {
  auto* service = static_cast<NotificationService*>(data);
  const std::string m = method;
  if (m == "Notify") {
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    g_variant_get_child(args, 3, "&s", &summary);
    g_variant_get_child(args, 4, "&s", &body);
    std::printf("notify: %s%s%s\n", summary, body && *body ? " | " : "", body && *body ? body : "");
    std::fflush(stdout);
    const guint32 replaces = [&] {
      guint32 r = 0;
      g_variant_get_child(args, 1, "u", &r);
      return r;
    }();
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", replaces ? replaces : service->next_id++));
  } else if (m == "GetCapabilities") {
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
  } else if (m == "GetServerInformation") {
    g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "qv-desktop-hand", "test", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(call, nullptr);  // CloseNotification
  }
}

int notifications_main(const std::string& app_id) {
  static const char* kInterface = R"(<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
</interface></node>)";
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 1;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  NotificationService service{app_id};
  service.loop = g_main_loop_new(nullptr, FALSE);
  static const GDBusInterfaceVTable vtable = {on_notification_call, nullptr, nullptr, {}};
  if (!g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, &service,
                                         nullptr, nullptr))
    return 1;
  GVariant* got = ask_bus(bus, "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u), "(u)");
  guint32 result = 0;
  if (got) {
    g_variant_get(got, "(u)", &result);
    g_variant_unref(got);
  }
  if (result != 1) return 1;
  g_bus_watch_name_on_connection(
      bus, app_id.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        static_cast<NotificationService*>(data)->app_seen = true;
      },
      +[](GDBusConnection*, const gchar*, gpointer data) {
        auto* service = static_cast<NotificationService*>(data);
        if (!service->app_seen) return;
        service->gone = true;
        std::printf("gone\n");
        std::fflush(stdout);
        g_main_loop_quit(service->loop);
      },
      &service, nullptr);
  std::printf("ready\n");
  std::fflush(stdout);
  g_timeout_add_seconds(600, +[](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, service.loop);
  g_main_loop_run(service.loop);
  return service.gone ? 0 : 1;
}

unsigned long window_pid(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  unsigned long pid = 0;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                         &format, &items, &after, &data) == Success && data) {
    if (format == 32 && items == 1) pid = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
  }
  return pid;
}

int windows_main() {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  for (const auto& [window, title] : toplevels(display)) {
    XWindowAttributes a;
    XGetWindowAttributes(display, window, &a);
    Window for_window = None;
    XGetTransientForHint(display, window, &for_window);
    std::printf("0x%lx \"%s\" 0x%lx %d %d %d %d %lu\n", window, title.c_str(), for_window, a.x, a.y, a.width, a.height,
                window_pid(display, window));
  }
  return 0;
}

// The top-level window (a child of the root) that holds `w`.
Window toplevel_of(Display* display, Window w) {
  const Window root = DefaultRootWindow(display);
  while (w != None && w != root) {
    Window r = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, w, &r, &parent, &children, &count)) return None;
    if (children) XFree(children);
    if (parent == root) return w;
    w = parent;
  }
  return None;
}

// The top-level window that key presses go to now.
Window keyboard_window(Display* display) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == PointerRoot || focus == DefaultRootWindow(display)) {
    // The keyboard follows the pointer: the top-level under it.
    Window root = None, child = None;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return child;
  }
  return focus == None ? None : toplevel_of(display, focus);
}

// Puts the pointer over the middle of `window` (without a window manager the keyboard follows the
// pointer, unless a program gave the focus away) and waits until that window holds the keyboard.
bool await_keyboard(Display* display, Window window) {
  for (int i = 0; i < 1000; ++i) {  // 20 s
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, window, &a)) return false;
    if (a.map_state == IsViewable) {
      Window child = None;
      int x = 0, y = 0;
      XTranslateCoordinates(display, window, DefaultRootWindow(display), a.width / 2, a.height / 2, &x, &y, &child);
      XTestFakeMotionEvent(display, -1, x, y, 0);
      XSync(display, False);
      if (keyboard_window(display) == window) return true;
    }
    g_usleep(20'000);
  }
  return false;
}

int type_main(const std::string& text, bool cancel, KeySym only = NoSymbol, bool control = false, Window into = None) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  auto key = [&](KeySym sym) {
    const KeyCode code = XKeysymToKeycode(display, sym);
    if (!code) return;
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    XFlush(display);
    g_usleep(15'000);
  };
  if (into != None) {
    XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });  // a window gone is an answer, not a crash
    if (!await_keyboard(display, into)) {
      Window focus = None;
      int revert = 0;
      XGetInputFocus(display, &focus, &revert);
      std::fprintf(stderr, "window 0x%lx did not take the keyboard: it is with 0x%lx (focus 0x%lx)\n", into,
                   keyboard_window(display), focus);
      return 1;
    }
  } else {
    // Without a window manager the keyboard follows the pointer: put it over the middle of the screen.
    XTestFakeMotionEvent(display, -1, 640, 420, 0);
    XFlush(display);
    g_usleep(300'000);
  }
  if (cancel || only != NoSymbol) {
    const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
    if (control) XTestFakeKeyEvent(display, ctrl, True, 0);
    key(only != NoSymbol ? only : XK_Escape);
    if (control) XTestFakeKeyEvent(display, ctrl, False, 0);
    XSync(display, False);
    return 0;
  }
  // Ctrl+L: the location entry of a file dialog.
  const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
  XTestFakeKeyEvent(display, ctrl, True, 0);
  key(XK_l);
  XTestFakeKeyEvent(display, ctrl, False, 0);
  g_usleep(300'000);
  for (char c : text) key(static_cast<KeySym>(static_cast<unsigned char>(c)));  // Latin-1 keysyms
  g_usleep(300'000);
  key(XK_Return);
  XSync(display, False);
  return 0;
}

int colours_main(Window window) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XWindowAttributes a;
  if (!XGetWindowAttributes(display, window, &a) || a.map_state != IsViewable) return 1;
  // The window's own pixels: one that drew nothing, or that another window covers, is blank.
  GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), window);
  if (!foreign) return 1;
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(foreign, 0, 0, a.width, a.height);
  g_object_unref(foreign);
  if (!shot) return 1;
  const int n = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  std::vector<guint32> seen;
  for (int row = 0; row < gdk_pixbuf_get_height(shot); ++row)
    for (int col = 0; col < gdk_pixbuf_get_width(shot); ++col) {
      const guchar* p = px + row * stride + col * n;
      seen.push_back(static_cast<guint32>(p[0]) << 16 | static_cast<guint32>(p[1]) << 8 | p[2]);
    }
  g_object_unref(shot);
  std::sort(seen.begin(), seen.end());
  std::printf("%zu\n", static_cast<std::size_t>(std::unique(seen.begin(), seen.end()) - seen.begin()));
  return 0;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // An optional last argument: the window to type into.
  auto window_arg = [&](int at) -> Window { return argc > at ? std::strtoul(argv[at], nullptr, 0) : None; };
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--type") return type_main(argv[2], false, NoSymbol, false, window_arg(3));
  if ((argc == 2 || argc == 3) && std::string(argv[1]) == "--cancel") return type_main({}, true, NoSymbol, false, window_arg(2));
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--key") {
    std::string name = argv[2];
    const bool control = name.rfind("Control+", 0) == 0;
    if (control) name = name.substr(8);
    const KeySym sym = XStringToKeysym(name.c_str());
    if (sym == NoSymbol) return 2;
    return type_main({}, false, sym, control, window_arg(3));
  }
  if (argc == 2 && std::string(argv[1]) == "--windows") return windows_main();
  if (argc == 3 && std::string(argv[1]) == "--notifications") return notifications_main(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--close") return close_main(argv[2]);
  if (argc == 5 && std::string(argv[1]) == "--leaving")
    return leaving_main(argv[2], argv[3],
                        std::string(argv[4]) == "holding-name" ? Leaving::HoldingName
                        : std::string(argv[4]) == "silent"     ? Leaving::Silent
                                                               : Leaving::NameReleased);
  if (argc == 3 && std::string(argv[1]) == "--shot") return save_screen(argv[2]) ? 0 : 1;
  if (argc == 3 && std::string(argv[1]) == "--colours") return colours_main(std::strtoul(argv[2], nullptr, 0));
  if (argc == 7 && std::string(argv[1]) == "--target") {
    Drag d{std::atoi(argv[4]), std::atoi(argv[5]), 0, 0};
    d.go_file = argv[6];
    return target_main(d, std::atoi(argv[2]), std::atoi(argv[3]));
  }
  if (argc == 8 && std::string(argv[1]) == "--drag-out") {
    Drag d{std::atoi(argv[4]), std::atoi(argv[5]), 0, 0};
    d.hold_until_drag = true;
    d.limit_s = 120;  // the page's drag goes through the whole command road before it begins
    d.copy_dir = argv[6];
    d.shot = argv[7];
    return target_main(d, std::atoi(argv[2]), std::atoi(argv[3]));
  }
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: qv-desktop-hand X Y TARGET_X TARGET_Y FILE... | --target X Y FROM_X FROM_Y GO_FILE |"
                 " --drag-out X Y FROM_X FROM_Y COPY_DIR SHOT.png\n");
    return 2;
  }
  Drag d{std::atoi(argv[1]) + 60, std::atoi(argv[2]) + 60, std::atoi(argv[3]), std::atoi(argv[4]), {}};
  for (int i = 5; i < argc; ++i) {
    gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    d.uris.emplace_back(uri);
    g_free(uri);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), d.x, d.y);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_set_target_list(box, targets);
  gtk_target_list_unref(targets);
  g_signal_connect(box, "drag-data-get",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* sel, guint, guint, gpointer p) {
                     auto* drag = static_cast<Drag*>(p);
                     std::vector<gchar*> list;
                     for (auto& u : drag->uris) list.push_back(u.data());
                     list.push_back(nullptr);
                     gtk_selection_data_set_uris(sel, list.data());
                   }),
                   &d);
  g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer p) {
                     static_cast<Drag*>(p)->ended = true;
                     gtk_main_quit();
                   }),
                   &d);
  gtk_widget_show_all(window);
  d.display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(window));
  // Start once the window is surely mapped and placed.
  g_timeout_add(500, +[](gpointer p) -> gboolean {
    g_timeout_add(15, tick, p);
    return G_SOURCE_REMOVE;
  }, &d);
  g_timeout_add_seconds(40, +[](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_main();
  return d.ended ? 0 : 1;
}
