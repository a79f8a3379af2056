#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"

// What the program's features may ask of the webview shell. This header carries no GTK or
// WebKit type, so feature libraries use the shell without linking the toolkit. Every
// operation may be called from any thread; the shell queues window work to the UI thread.
namespace krt::shell {

// The origin of the program's own pages, which no web page can frame or navigate to.
inline constexpr std::string_view kLocalOrigin = "krt://app";

// The label of the program's main window, the one window that shows the server's pages.
inline constexpr std::string_view kMainWindow = "main";

// Pages call the program's commands with requests to this scheme: kBridgeAddress followed by
// the command's name.
inline constexpr std::string_view kBridgeScheme = "krtipc";
inline constexpr std::string_view kBridgeAddress = "krtipc://bridge/";

// A command's answer: the result value, or the error text the page's promise rejects with.
using CommandResult = std::expected<base::OrderedJson, std::string>;

// One call of a page, as the bridge hands it to a command.
struct CommandCall {
  std::string command;
  base::OrderedJson args = base::OrderedJson::object();  // JSON-body commands: the argument object
  std::string body;                                      // raw bytes, where a caller has them whole
  std::map<std::string, std::string> headers;            // request headers, names in lower case
  std::string window_label;                              // the calling page's window
  std::string origin;                                    // the calling page's serialised origin
};

// Receives the body of a raw-body command in order, piece by piece, on the worker pool, while
// the page may still be sending later pieces; large bodies never have to be held whole.
// Destroying a sink without calling `finish` abandons the call (the page went away or broke
// off), and the command must then leave nothing behind.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual std::expected<void, std::string> write(std::string_view bytes) = 0;
  // After the last piece: the command's answer.
  virtual CommandResult finish() = 0;
};

// How a raw-body command starts, from the call's headers alone: with a sink for the body, or
// with its answer straight away (a refused call, or one that needs no body).
using BodyStart = std::variant<std::unique_ptr<BodySink>, CommandResult>;

// Runs a raw-body command over a body that is at hand in one piece.
inline CommandResult run_with_body(BodyStart start, std::string_view body) {
  if (auto* answer = std::get_if<CommandResult>(&start)) {
    return std::move(*answer);
  }
  auto& sink = std::get<std::unique_ptr<BodySink>>(start);
  if (auto written = sink->write(body); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return sink->finish();
}

enum class BodyKind { JsonObject, RawBytes };
// Where a command's handler runs: on the UI thread, on the small pool of workers, or, for a
// command that waits for the user (a question in a dialog), on a thread of its own, so that it
// holds no worker the page's other calls need meanwhile.
enum class Execution { UiThread, Worker, OwnThread };

// Which pages a command is for: the program's own pages, unless it says it is for the pages of
// the server the reader chose. The grants of the two are made from the command table
// (permissions_of), so that this is said once, next to the command.
enum class Callers { OwnPages, ServerPages };

// An entry of the command table. The bridge checks the permission and that every name in
// `string_args` is a member holding a JSON string before the handler runs, where `execution`
// says. RawBytes commands always run on the worker pool, through `start_body` instead of
// `handler`.
struct CommandSpec {
  std::string name{};
  std::string permission{};  // empty: "allow-" and the name with "_" written as "-"
  std::vector<std::string> string_args{};
  BodyKind body = BodyKind::JsonObject;
  Execution execution = Execution::UiThread;
  std::function<CommandResult(const CommandCall&)> handler{};
  std::function<BodyStart(const CommandCall&)> start_body = nullptr;
  Callers callers = Callers::OwnPages;
};

// The permission that allows a command: "allow-" and the name with "_" written as "-".
std::string allowing_permission(std::string_view command);

// The permissions of the commands of `table` that are for `callers`, in the table's order:
// each command's own permission, or allowing_permission of its name.
std::vector<std::string> permissions_of(const std::vector<CommandSpec>& table, Callers callers);

// The permissions of the shell's event commands, which start and stop a page's listening to an
// event. Only the chosen server's pages listen to events.
inline constexpr std::string_view kListenPermission = "core:event:allow-listen";
inline constexpr std::string_view kUnlistenPermission = "core:event:allow-unlisten";

// The unit of the permission system: which pages of which windows hold which permissions.
struct Grant {
  std::string identifier;
  // A grant with a role replaces every earlier grant of the same role, such as the grant of
  // the server the user chose; empty for grants that stand beside all others.
  std::string role;
  bool local_pages = false;
  std::vector<std::string> remote_patterns;  // server origin followed by "/*"
  std::vector<std::string> windows;          // window labels
  std::vector<std::string> permissions;
};

enum class DialogKind { Information, Warning };

// What a page asks the user's last input for (Shell::take_user_activation).
enum class ActivationUse {
  // Opening something outside the program, such as a link in the browser.
  OpenOutside,
  // Starting a sign-in in the browser, which a page may also do once after each load.
  SignIn,
};

// The answer of a command that would open something outside the program for a page that had
// no input of the user to open it with.
inline constexpr std::string_view kNeedsClick = "needs a click";

// Held by work that must not be cut off when the program ends, such as installing an update.
// The program can end again once it is destroyed.
class ExitGuard {
 public:
  virtual ~ExitGuard() = default;
};

// Window state. Sizes and positions are physical pixels; a position is the window's outer
// top-left corner (frame included), a size its inner size.

// What the window system says about a window at one moment.
struct LiveWindow {
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool visible = true;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// A screen rectangle such as a monitor: left and top edges inside, right and bottom outside.
struct ScreenRect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// Where and how a new window is put before it is first shown.
struct WindowPlacement {
  bool decorated = true;
  // Nothing leaves the place to the window system.
  std::optional<std::pair<std::int32_t, std::int32_t>> position;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool maximized = false;
  bool fullscreen = false;
  // Whether the window is shown and focused once placed.
  bool visible = true;
};

// Remembers the state of the program's windows. The shell asks it where each new window goes
// and tells it where the windows went; all on the UI thread.
class WindowStateKeeper {
 public:
  virtual ~WindowStateKeeper() = default;
  // A window was created and is about to be shown: its placement, or nothing to show it as
  // it is (`now`, when the window system could say already).
  virtual std::optional<WindowPlacement> place(std::string_view label,
                                               const std::optional<LiveWindow>& now,
                                               std::span<const ScreenRect> monitors) = 0;
  // Whether the window stands where its placement put it (or as it was first seen).
  virtual bool at_placed_spot(std::string_view label, const LiveWindow& live) = 0;
  // The window came to rest after being moved, resized or changing its mode. `after_placing`
  // marks the first rest after the window was shown, which is where the placement or the
  // window manager put it, not a move of the user's.
  virtual void came_to_rest(std::string_view label, const LiveWindow& live, bool after_placing) = 0;
  // The user asked to close the window.
  virtual void close_requested(std::string_view label, const LiveWindow& live) = 0;
  // The event loop has ended; `windows` are those that still exist, by label, as they stand.
  virtual void program_ending(const std::map<std::string, LiveWindow, std::less<>>& windows) = 0;
};

// Where web content keeps what it stores: cookies, local storage, IndexedDB (in `data_dir`)
// and the HTTP cache (in `cache_dir`). Pages of one session never see another's.
struct WebSession {
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;

  bool operator==(const WebSession&) const = default;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Adds a grant to the permission store. A grant with a role takes the place of the earlier
  // grants of that role: pages that held permissions only through those lose them, and with
  // them the events they listened for.
  virtual std::expected<void, std::string> add_grant(Grant grant) = 0;

  // Whether a window with this label exists now.
  virtual bool has_window(std::string_view label) = 0;
  // Starts loading `url` in the window; returns once the request is queued.
  virtual std::expected<void, std::string> navigate(std::string_view label,
                                                    std::string_view url) = 0;
  // Shows `url` in the window on the web session `session`, whose directories are made when
  // missing. When that is another session than the window's, the window's web content ends
  // first: a new web view of the new session takes the old one's place, so that nothing of the
  // pages before (not their history, not their web process, not their cookies) stays
  // reachable; the window itself stays as it is. A first answer of 404 or 410 gives way to
  // `url_when_gone`, when given. Returns once the request is queued.
  virtual std::expected<void, std::string> open_session(std::string_view label, WebSession session,
                                                        std::string_view url,
                                                        std::string_view url_when_gone) = 0;
  virtual void unminimize(std::string_view label) = 0;
  virtual void show_and_focus(std::string_view label) = 0;

  // Delivers `event` with `payload` to the listening pages of the window.
  virtual void emit_event(std::string_view label, std::string_view event,
                          base::OrderedJson payload) = 0;

  // Opens an absolute URL (or a file:// URL) with the desktop's default handler.
  virtual std::expected<void, std::string> open_with_default_handler(std::string_view uri) = 0;

  // Whether the page of the window may open something outside the program now, as a browser
  // lets a page open a popup: the user pressed a mouse button or a key (not a lone modifier,
  // not Escape) in the page, or touched it, within the last five seconds and since the page
  // loaded, and no opening has used that input yet. Yes uses the input up. Each page load
  // also allows one `SignIn` without an input, which a `SignIn` uses before any input.
  // No for a window that does not exist.
  virtual bool take_user_activation(std::string_view window_label, ActivationUse use) = 0;

  // Runs `then` once, on the UI thread, when the main window's first page has finished
  // loading, whether it loaded or failed (a failed one shows the failure page next); soon
  // after the call when that has happened already. Work that would compete with that first
  // page waits for it here. A first page that never finishes (its web view replaced by a
  // switch before) never runs `then`.
  virtual void when_first_page_loaded(std::function<void()> then) = 0;

  // Ends the event loop, runs the normal exit steps, then starts the program file again.
  virtual void request_restart() = 0;
  // Lets the web view accept `certificate_pem` from `host` for the rest of the run, although
  // the system does not trust it; a certificate the system trusts is accepted anyway. The
  // engine cannot take this back before the program ends. Fails when the text is not a PEM
  // certificate.
  virtual std::expected<void, std::string> trust_certificate(std::string_view host,
                                                             std::string_view certificate_pem) = 0;

  // Keeps the program from ending while the returned guard lives. When the last window is
  // closed meanwhile, the shell shows `notice` in a message window of its own and ends the
  // program once every guard is gone; a restart asked for in that time does not happen, since
  // the user chose to close the program. Nothing when the program is already ending: the work
  // must then not start.
  virtual std::unique_ptr<ExitGuard> hold_exit(std::string notice) = 0;

  // Shows a native modal message dialog without a parent window on the UI thread and waits
  // for the answer, so it must be called from another thread. `buttons` are the labels of the
  // buttons in order; none shows the toolkit's standard OK button. Returns the index of the
  // pressed button, or nothing when the dialog was closed another way (Escape, the window
  // manager) or could not be shown.
  virtual std::optional<std::size_t> show_message_dialog(DialogKind kind, std::string_view title,
                                                         std::string_view message,
                                                         std::vector<std::string> buttons) = 0;
};

}  // namespace krt::shell
