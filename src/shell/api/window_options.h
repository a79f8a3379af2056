#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/glib_holders.h"

// What a window of the shell is made with. Toolkit-free, like the rest of the shell's face.
namespace krt::shell {

// Whether an origin's pages may show desktop notifications.
enum class NotificationRule { Allow, Refuse, Ask };

// Why the window's page could not be shown.
enum class PageFailure {
  kNotLoaded,              // the address could not be loaded: no network, refused, a TLS failure
  kNothingToShow,          // an error answer with an empty body, or of a type the view cannot show
  kWebProcessEnded,        // the process that showed the page ended abnormally
  kWebProcessKeepsEnding,  // ... again and again; nothing is reloaded by itself any more
};

// What the TLS library found wrong with a server's certificate.
struct CertificateErrors {
  bool unknown_issuer = false;  // signed by no authority the system trusts (or by itself)
  bool wrong_host = false;      // issued for another host
  bool not_yet_valid = false;
  bool expired = false;
  bool revoked = false;
  bool insecure = false;  // signed with an algorithm too weak to rely on
  bool other = false;     // anything else the library could not accept

  bool operator==(const CertificateErrors&) const = default;
};

// The certificate a window's page was refused for.
struct RefusedCertificate {
  std::string pem;  // the server's own certificate, PEM-encoded
  CertificateErrors errors;
};

struct FailedPage {
  std::string uri;  // the page that failed; empty when none is known
  PageFailure kind = PageFailure::kNotLoaded;
  std::string reason;  // why the web process ended: "crashed" or "memory"; else empty
  // Set when the page was not loaded because its server's certificate is not trusted. Only the
  // window's own page is ever refused this way: a frame or a resource of it simply fails.
  std::optional<RefusedCertificate> certificate;
};

struct WindowOptions {
  std::string label;
  std::string title;
  std::string url;  // the first content, loaded as an ordinary web address
  // Loaded instead, once, when the first web page the window gets answers 404 or 410 (a page
  // remembered from an earlier run that is gone since); empty for none.
  std::string url_when_gone;
  // Told, on the UI thread, every address the window's page comes to show: after a load
  // committed (redirects included) and after the page changed it itself (history.pushState,
  // a fragment). Addresses of loads still in progress are not told.
  std::function<void(const std::string& uri)> on_address_shown;
  // Told, on the UI thread, when a load of the window's page committed over https: its address,
  // the server's certificate (PEM) and whether the TLS library found nothing wrong with it. A
  // certificate the web view accepts only because it was allowed for its host may be told as
  // found right.
  std::function<void(const std::string& uri, const std::string& certificate_pem, bool found_right)>
      on_secure_page;
  // The program's own page listing the cached documents, which Ctrl+Shift+O opens; empty for
  // none.
  std::string recent_documents_page;
  // The program's own page of the servers, which Ctrl+Shift+L opens; empty for none.
  std::string servers_page;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  base::GUniquePtr<GBytes> icon_rgba;  // square RGBA pixels, or none
  // Called for every request of a page to open another window; the window is always refused.
  std::function<void(const std::string& uri)> on_new_window;
  // Chooses where a download is saved, given its address and the file name the engine
  // suggests; nothing keeps the engine's proposed destination.
  std::function<std::optional<std::filesystem::path>(const std::string& uri,
                                                     const std::string& suggested_name)>
      download_destination;
  // The address of a page to show instead when a page cannot be shown or the web process
  // ended abnormally; empty leaves the engine's own handling. Its address without the query
  // tells the window whether the failure page is shown.
  std::function<std::string(const FailedPage&)> failure_page;
  // The zoom a page of an origin was last shown at, and where a changed zoom is remembered;
  // without them every page shows at 100 %.
  std::function<std::optional<double>(const std::string& origin)> zoom_of;
  std::function<void(const std::string& origin, double level)> remember_zoom;
  // Offers the web inspector in the context menu.
  bool developer_tools = false;
  // Decides whether the pages of an origin may show desktop notifications; without it every
  // request is refused. An answer the user gave to the question goes to `remember_notifications`.
  std::function<NotificationRule(const std::string& origin)> notification_rule;
  std::function<void(const std::string& origin, bool allowed)> remember_notifications;
};

}  // namespace krt::shell
