/*
 * Runs the program's windows on GTK and WebKitGTK and ties them to the command bridge, the
 * permission store and the event listeners. Control goes from start, through the registration of
 * commands and hooks, to run, which stays in the GTK loop until the last window closes or a
 * restart is asked for, and then waits for exit guards and runs the exit hooks. Calls from other
 * threads become closures queued with base::run_on_ui, which look their window up again by label
 * when they run. The window map changes under m_windows_mutex, which has_window also takes; the UI
 * thread's own lookups go without it.
 */
#include "shell/gtk_app_shell.h"

#include <algorithm>
#include <future>
#include <mutex>

#include "base/ui_thread.h"
#include "shell/color_scheme.h"
#include "shell/cookie_storage.h"
#include "shell/exit_guards.h"
#include "shell/first_page_timeline.h"
#include "shell/message_dialog.h"
#include "shell/page_activation.h"
#include "shell/page_downloads.h"
#include "shell/page_notifications.h"
#include "shell/renderer_choice.h"
#include "shell/restart.h"
#include "shell/url_opener.h"
#include "shell/web_context.h"
#include "shell/window_follower.h"
#include "shell/window_startup_id.h"

namespace krt::shell {

// m_local_pages reads m_config, so m_config has to be initialised first. The bridge's callback
// captures this, which ties the bridge to an object that stays at one address.
GtkAppShell::GtkAppShell(ShellConfig config)
    : m_config(std::move(config)),
      m_bridge(m_permissions, [this](WebKitWebView* view) { return window_of_view(view); }),
      m_local_pages(m_config.local_resource_root, m_config.content_security_policy),
      m_exit_guards(std::make_shared<ExitGuards>()) {
  m_bridge.set_upload_idle_limit(m_config.upload_idle_limit);
}

GtkAppShell::~GtkAppShell() = default;

std::expected<std::unique_ptr<AppShell>, std::string> AppShell::create(int& argc, char**& argv,
                                                                       ShellConfig config) {
  return GtkAppShell::start(argc, argv, std::move(config));
}

// The order matters here: process-wide settings first, then GTK, then the shell itself. The first
// grant that the store refuses ends the start, and the shell built so far is destroyed with its
// unique_ptr.
std::expected<std::unique_ptr<AppShell>, std::string> GtkAppShell::start(int& argc, char**& argv,
                                                                         ShellConfig config) {
  // Comes before gtk_init_check, which removes the options it recognises from argc and argv.
  remember_arguments(argc, argv);
  if (!config.program_name.empty()) {
    g_set_prgname(config.program_name.c_str());
  }
  // Before the toolkit starts threads of its own.
  tell_engine_of(choose_compositing());
  // Unlike gtk_init, this reports a missing display instead of ending the process, so the caller
  // gets an error text. With DISPLAY unset, that text ends after the colon.
  if (gtk_init_check(&argc, &argv) == FALSE) {
    const char* display = g_getenv("DISPLAY");
    return std::unexpected(std::string("cannot open display: ") +
                           (display != nullptr ? display : ""));
  }
  follow_desktop_color_scheme();
  auto shell = std::make_unique<GtkAppShell>(std::move(config));
  for (Grant& grant : shell->m_config.grants) {
    if (auto added = shell->m_permissions.add(grant); !added) {
      return std::unexpected(added.error());
    }
  }
  // The event commands go into the same bridge as the program's own, so a page's listen request
  // takes the same way in as any other command.
  for (CommandSpec& spec : shell->m_events.commands()) {
    shell->m_bridge.add_command(std::move(spec));
  }
  return shell;
}

void GtkAppShell::add_command(CommandSpec spec) {
  m_bridge.add_command(std::move(spec));
}

void GtkAppShell::add_exit_hook(std::function<void()> hook) {
  m_exit_hooks.push_back(std::move(hook));
}

// Call this before create_window: the creation hooks run once, as a window is made, so windows
// that exist already are not followed. Both hooks share one WindowFollowing, which therefore lives
// until the shell drops its hooks.
void GtkAppShell::keep_window_state(std::shared_ptr<WindowStateKeeper> keeper) {
  auto following = std::make_shared<WindowFollowing>(std::move(keeper));
  m_window_created_hooks.push_back([following](const std::string& label, GtkWindow* window) {
    following->place_and_follow(label, window);
  });
  // Runs after the loop has ended, so the map holds just the windows that were not destroyed, as
  // after a restart request. When the user closed the last window, it is empty.
  m_exit_hooks.push_back([this, following] {
    std::map<std::string, GtkWindow*, std::less<>> windows;
    for (const auto& [label, window] : m_windows) {
      windows.emplace(label, window->window);
    }
    following->program_ending(windows);
  });
}

void GtkAppShell::use_startup_id(std::string_view label, std::string startup_id) {
  // The text is copied into the closure, as in the methods below, because the caller's string_view
  // may be gone by the time the UI thread gets to it.
  base::run_on_ui([this, label = std::string(label), startup_id = std::move(startup_id)] {
    // The shell:: prefix picks the free function; without it the name would find this method.
    shell::use_startup_id(gtk_window(label), startup_id);
  });
}

GtkWindow* GtkAppShell::gtk_window(std::string_view label) {
  MainWindow* window = find_window(label);
  return window != nullptr ? window->window : nullptr;
}

// Gives a new context everything that has to hold in each session: download destinations,
// notification answers and the certificates accepted so far. ensure_context and switch_session
// both build through here, so a setting added here reaches the first session and later ones alike.
// `prepared` is the outcome of making the cookie file, passed in so that open_session can do that
// work on another thread.
std::expected<WebContext, std::string> GtkAppShell::session_context(
    const WebSession& session, const std::expected<void, std::string>& prepared) {
  auto built = build_web_context(m_config, session, prepared, m_local_pages, m_bridge);
  if (!built) {
    return std::unexpected(std::move(built.error()));
  }
  WebKitWebContext* context = built->context.get();
  choose_download_destinations(context);
  note_web_process_launch(context);
  g_signal_connect(
      context, "initialize-notification-permissions",
      G_CALLBACK(+[](WebKitWebContext* asking, gpointer self) {
        // Collected when the signal fires, not when it is connected, so windows created since then
        // are included.
        std::vector<const MainWindow*> windows;
        for (const auto& [label, window] : static_cast<GtkAppShell*>(self)->m_windows) {
          windows.push_back(window.get());
        }
        initialize_notification_permissions(asking, windows);
      }),
      this);
  // A new context knows nothing of what earlier ones accepted, so the certificates trusted during
  // this run are handed over again.
  for (const auto& [host, certificate] : m_trusted) {
    webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), host.c_str());
  }
  return built;
}

// Builds the configured session's context on first need and does nothing once a context exists. A
// failure leaves m_web empty, so the next call tries again.
std::expected<void, std::string> GtkAppShell::ensure_context() {
  if (m_web.context) {
    return {};
  }
  auto built = session_context(m_config.session, prepare_cookie_file(m_config.session.data_dir));
  if (!built) {
    return std::unexpected(std::move(built.error()));
  }
  m_web = std::move(*built);
  m_session = m_config.session;
  return {};
}

// Runs on the UI thread, since it builds widgets and reads m_windows without the lock. A duplicate
// label is refused before anything is built.
std::expected<void, std::string> GtkAppShell::create_window(WindowOptions options) {
  if (m_windows.contains(options.label)) {
    return std::unexpected("a window labelled " + options.label + " already exists");
  }
  if (auto context = ensure_context(); !context) {
    return context;
  }
  auto owned = std::make_unique<MainWindow>();
  MainWindow& window = *owned;
  // The label is copied before the options are moved away on the next line.
  window.label = options.label;
  window.options = std::move(options);
  // Known before its first page loads: the web process that starts for it asks for the
  // windows' notification answers.
  {
    std::lock_guard lock(m_windows_mutex);
    m_windows.emplace(window.label, std::move(owned));
  }
  build_main_window(window, m_web.context.get(), m_web.content_manager.get());
  // Set once for the whole run, so only the first window's first load releases the waiters; later
  // windows do not.
  if (!m_first_page_watched) {
    m_first_page_watched = true;
    watch_first_load(window.view, [this] {
      // Set before the waiters run, so one that calls when_first_page_loaded again is not added to
      // a list nobody will empty. Swapping the list out first keeps the loop valid whatever the
      // callbacks do.
      m_first_page_loaded = true;
      std::vector<std::function<void()>> waiters;
      waiters.swap(m_first_page_waiters);
      for (auto& then : waiters) {
        then();
      }
    });
  }
  note_user_activation(window, m_activations);
  attach_page_downloads(window);
  g_signal_connect(window.window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                     static_cast<GtkAppShell*>(self)->forget_window(GTK_WINDOW(widget));
                   }),
                   this);
  const std::string label = window.label;
  GtkWindow* gtk = window.window;
  // The hooks come last, in the order they were added, when the window is built, findable by label
  // and already connected to forget_window.
  for (auto& hook : m_window_created_hooks) {
    hook(label, gtk);
  }
  return {};
}

// The flag is tested and the list extended in one step on the UI thread, where the load is also
// reported, so a callback cannot slip in between and be lost.
void GtkAppShell::when_first_page_loaded(std::function<void()> then) {
  base::run_on_ui([this, then = std::move(then)]() mutable {
    if (m_first_page_loaded) {
      then();
    } else {
      m_first_page_waiters.push_back(std::move(then));
    }
  });
}

void GtkAppShell::forget_window(GtkWindow* window) {
  // The destroy signal brings only the widget, so the entry is found by comparing pointers.
  const auto found = std::ranges::find_if(
      m_windows, [window](const auto& entry) { return entry.second->window == window; });
  if (found != m_windows.end()) {
    // Holds the record past the erase, so its label can still be read below and its destructor
    // does not run under the lock.
    std::shared_ptr<MainWindow> record;
    {
      std::lock_guard lock(m_windows_mutex);
      record = std::move(found->second);
      m_windows.erase(found);
    }
    m_activations.forget(record->label);
    // GTK takes the widgets apart after this handler. base::run_on_ui ends the record at once here,
    // on the UI thread while the loop runs; once the loop has ended it keeps it, as it keeps
    // all window work.
    base::run_on_ui([record = std::move(record)] {});
  }
  if (m_windows.empty()) {
    // Ends gtk_main in run, which then goes on to the exit steps.
    gtk_main_quit();
  }
}

// Returns after the loop has ended. A failed start-up step returns its error at once, without
// waiting for exit guards, running exit hooks or restarting; every other end goes through all
// three in that order.
std::expected<void, std::string> GtkAppShell::run(
    std::function<std::expected<void, std::string>()> startup) {
  std::optional<std::string> failure;
  base::start_ui_work();
  // The loop's first work, once it runs.
  base::run_on_ui_later(
      [&startup, &failure] {
        std::expected<void, std::string> result;
        // An exception must not travel through GTK's C frames, so it is turned into the same kind
        // of error that a failing startup returns.
        try {
          result = startup();
        } catch (const std::exception& error) {
          result = std::unexpected(error.what());
        }
        if (!result) {
          failure = "the start-up step failed: " + result.error();
          gtk_main_quit();
        }
      },
      base::UiPriority::Default);
  gtk_main();
  if (failure) {
    base::end_ui_work();
    return std::unexpected(std::move(*failure));
  }
  // An installation that holds the exit still finishes on the UI thread's loop; after it, no
  // window work runs any more.
  wait_for_exit_guards();
  base::end_ui_work();
  for (auto& hook : m_exit_hooks) {
    try {
      hook();
    } catch (...) {
      // Exit steps are best effort; the program ends either way.
    }
  }
  // Comes after the hooks, so that what they save is in place before the new instance starts.
  // wait_for_exit_guards may have cleared the flag.
  if (m_restart_requested) {
    start_program_again();
  }
  return {};
}

void GtkAppShell::wait_for_exit_guards() {
  if (m_exit_guards->close()) {
    return;
  }
  // A restart asked for before the loop ended waits without a word: the guard ends soon after.
  // Otherwise the user closed the last window, and is told why the program is still there.
  const bool closed_by_user = !m_restart_requested;
  wait_until_released(*m_exit_guards, closed_by_user ? ExitNotice::kShown : ExitNotice::kSilent);
  // closed_by_user was settled before the wait. If the user closed the last window and an update
  // then calls request_restart while it finishes, the flag is true again by now and is dropped
  // here, so the program stays closed.
  if (closed_by_user) {
    m_restart_requested = false;
  }
}

// The pointer holds only until forget_window removes the entry, so closures look it up afresh
// instead of capturing it.
MainWindow* GtkAppShell::find_window(std::string_view label) {
  const auto found = m_windows.find(label);
  return found != m_windows.end() ? found->second.get() : nullptr;
}

// Gives the bridge the label of the window that a calling view belongs to, or nothing when no
// window holds that view now.
std::optional<std::string> GtkAppShell::window_of_view(WebKitWebView* view) {
  for (const auto& [label, window] : m_windows) {
    if (window->view == view) {
      return label;
    }
  }
  return std::nullopt;
}

std::expected<void, std::string> GtkAppShell::add_grant(Grant grant) {
  // Read before the grant is moved into the store. A grant without a role only adds permissions,
  // so no listener can have lost its own and the sweep below is skipped.
  const bool replaces = !grant.role.empty();
  if (auto added = m_permissions.add(std::move(grant)); !added || !replaces) {
    return added;
  }
  // The pages whose permissions ended stop receiving events, even those still open in the
  // window's history.
  m_events.forget_listeners_without([this](std::string_view origin, std::string_view window) {
    return m_permissions.allows(origin, window, kListenPermission);
  });
  return {};
}

// The answer can be out of date as soon as the lock is released, which is why navigate and
// open_session look the window up once more on the UI thread.
bool GtkAppShell::has_window(std::string_view label) {
  std::lock_guard lock(m_windows_mutex);
  return m_windows.contains(label);
}

// Success means that the load is queued. If the window closes before the closure runs, the request
// is dropped silently.
std::expected<void, std::string> GtkAppShell::navigate(std::string_view label,
                                                       std::string_view url) {
  if (!has_window(label)) {
    return std::unexpected("there is no window labelled " + std::string(label));
  }
  base::run_on_ui([this, label = std::string(label), url = std::string(url)] {
    if (MainWindow* window = find_window(label)) {
      webkit_web_view_load_uri(window->view, url.c_str());
    }
  });
  return {};
}

void GtkAppShell::unminimize(std::string_view label) {
  base::run_on_ui([this, label = std::string(label)] {
    if (MainWindow* window = find_window(label)) {
      gtk_window_deiconify(window->window);
    }
  });
}

void GtkAppShell::show_and_focus(std::string_view label) {
  base::run_on_ui([this, label = std::string(label)] {
    if (MainWindow* window = find_window(label)) {
      gtk_widget_show(GTK_WIDGET(window->window));
      gtk_window_present(window->window);
    }
  });
}

void GtkAppShell::emit_event(std::string_view label, std::string_view event,
                             base::OrderedJson payload) {
  base::run_on_ui(
      [this, label = std::string(label), event = std::string(event), payload = std::move(payload)] {
        if (MainWindow* window = find_window(label)) {
          // The view is read at delivery, so an event queued before a session switch goes to the
          // view that took the old one's place.
          m_events.emit(window->view, label, event, payload);
        }
      });
}

std::expected<void, std::string> GtkAppShell::open_with_default_handler(std::string_view uri) {
  return launch_default_handler(uri);
}

bool GtkAppShell::take_user_activation(std::string_view window_label, ActivationUse use) {
  return m_activations.take(window_label, use);
}

void GtkAppShell::request_restart() {
  // Set before the quit is queued, so run and wait_for_exit_guards find it true once the loop has
  // ended.
  m_restart_requested = true;
  base::run_on_ui([] { gtk_main_quit(); });
}

// The text is parsed on the calling thread, so an unreadable certificate is reported to the caller
// and nothing is queued for it.
std::expected<void, std::string> GtkAppShell::trust_certificate(std::string_view host,
                                                                std::string_view certificate_pem) {
  // A string_view need not end in a null character, but the length of -1 below tells GLib to read
  // up to one.
  const std::string pem(certificate_pem);
  base::GUniquePtr<GError> error;
  auto certificate =
      base::adopt_gobject(g_tls_certificate_new_from_pem(pem.c_str(), -1, base::out_ptr(error)));
  if (!certificate) {
    return std::unexpected("the certificate cannot be read: " +
                           std::string(error ? error->message : "no certificate"));
  }
  // At once on the UI thread, so that a window created right after loads with it; and in
  // every session's context after it.
  base::run_on_ui([this, host = std::string(host), certificate = std::move(certificate)] {
    if (ensure_context()) {
      webkit_web_context_allow_tls_certificate_for_host(m_web.context.get(), certificate.get(),
                                                        host.c_str());
    }
    // Keeps one certificate per host: after accepting A and then B for the same host, later
    // contexts get only B. The entry is stored even when ensure_context failed, so that a context
    // built afterwards still receives it.
    std::erase_if(m_trusted, [&host](const auto& trusted) { return trusted.first == host; });
    m_trusted.emplace_back(host, std::move(certificate));
  });
  return {};
}

std::expected<void, std::string> GtkAppShell::open_session(std::string_view label,
                                                           WebSession session, std::string_view url,
                                                           std::string_view url_when_gone) {
  if (!has_window(label)) {
    return std::unexpected("there is no window labelled " + std::string(label));
  }
  // The session's files are made here, on the caller's thread, never on the UI thread.
  auto prepared = prepare_cookie_file(session.data_dir);
  base::run_on_ui([this, label = std::string(label), session = std::move(session),
                   prepared = std::move(prepared), url = std::string(url),
                   url_when_gone = std::string(url_when_gone)] {
    if (MainWindow* window = find_window(label)) {
      switch_session(*window, session, prepared, url, url_when_gone);
    }
  });
  return {};
}

// Does the UI-thread half of open_session. The same session only loads the new address in the
// present view; another session gets a new context and view first.
void GtkAppShell::switch_session(MainWindow& window, const WebSession& session,
                                 const std::expected<void, std::string>& prepared,
                                 const std::string& url, const std::string& url_when_gone) {
  if (session != m_session || !m_web.context) {
    auto built = session_context(session, prepared);
    if (!built) {
      // The pages stay where they are; the window shows the failure page of the address.
      webkit_web_view_load_uri(window.view, url.c_str());
      return;
    }
    // The old view goes before its context: with it go its pages and their web process.
    replace_web_view(window, built->context.get(), built->content_manager.get());
    // The view is new, so input has to be watched on it again, as create_window did for the first
    // one.
    note_user_activation(window, m_activations);
    m_web = std::move(*built);
    // Changed only after a successful switch, so a failed one leaves the old session on record and
    // the next attempt builds the context again.
    m_session = session;
  }
  // Both are set before the load starts, so the 404 or 410 fallback applies to this address's
  // first answer and not to one seen earlier.
  window.options.url_when_gone = url_when_gone;
  window.address.first_answer_seen = false;
  webkit_web_view_load_uri(window.view, url.c_str());
}

std::unique_ptr<ExitGuard> GtkAppShell::hold_exit(std::string notice) {
  return shell::hold_exit(m_exit_guards, std::move(notice));
}

std::optional<std::size_t> GtkAppShell::show_message_dialog(DialogKind kind, std::string_view title,
                                                            std::string_view message,
                                                            std::vector<std::string> buttons) {
  // The closure and this thread share the promise; get() below blocks until the UI thread has
  // stored the dialog's answer.
  auto answer = std::make_shared<std::promise<std::optional<std::size_t>>>();
  auto answered = answer->get_future();
  base::run_on_ui([answer, kind, title = std::string(title), message = std::string(message),
                   buttons = std::move(buttons)] {
    answer->set_value(run_message_dialog(kind, title, message, buttons));
  });
  return answered.get();
}

}  // namespace krt::shell
