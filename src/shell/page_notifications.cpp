/*
 * Settles web pages' requests to show notifications, per origin. A request is answered at once
 * when the window's rule allows or refuses it; otherwise a modal dialog keeps it open until the
 * reader responds. The same rule is asked ahead of time for the windows' start addresses, which
 * gives the web context its initial lists. The signal handlers receive the MainWindow by address,
 * so it must stay in place as long as its view can emit these signals.
 */
#include "shell/page_notifications.h"

#include "base/program_language.h"
#include "base/url/url.h"
#include "shell/shell_texts.h"

namespace krt::shell {
namespace {

// A null or unparsable address becomes the text "null", so the notification rule can be asked
// about a view that has no usable address yet.
std::string origin_of(const char* uri) {
  const auto url = base::parse_url(uri != nullptr ? uri : "");
  return url ? url->origin() : std::string("null");
}

// A question on screen, with the request it answers.
struct Question {
  MainWindow* main_window;
  // Kept past the signal handler that delivered it, because the answer comes only once the reader
  // responds.
  base::GObjectPtr<WebKitPermissionRequest> request;
  std::string origin;
};

void on_answer(GtkDialog* dialog, gint response, gpointer data) {
  // Takes back the Question that ask() handed to the signal, so it is freed when this handler
  // returns. That is right for one response only; destroying the dialog at the end prevents a
  // second.
  std::unique_ptr<Question> question(static_cast<Question*>(data));
  const bool allowed = response == GTK_RESPONSE_ACCEPT;
  // Closing the question without an answer leaves the origin to be asked again.
  if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT) {
    if (question->main_window->options.remember_notifications) {
      question->main_window->options.remember_notifications(question->origin, allowed);
    }
  }
  // Closing the dialog gives GTK_RESPONSE_DELETE_EVENT: `allowed` is then false, so this request
  // is denied although nothing was remembered.
  if (allowed) {
    webkit_permission_request_allow(question->request.get());
  } else {
    webkit_permission_request_deny(question->request.get());
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void ask(MainWindow& main_window, WebKitPermissionRequest* request, const std::string& origin) {
  const ShellTexts texts = shell_texts(base::program_language());
  const std::string message = texts.notifications_question(origin);
  // The text goes through "%s" because GTK reads this argument as a printf format, where a percent
  // sign in the message would be taken for a directive.
  GtkWidget* dialog = gtk_message_dialog_new(
      main_window.window,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), texts.notifications_title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), texts.refuse_notifications.c_str(),
                        GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), texts.allow_notifications.c_str(), GTK_RESPONSE_ACCEPT);
  auto* question = new Question{&main_window, base::GObjectPtr(request), origin};
  // No nested main loop runs here: ask() returns with the dialog still on screen, and on_answer
  // finishes the request later.
  g_signal_connect(dialog, "response", G_CALLBACK(on_answer), question);
  gtk_widget_show_all(dialog);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    return FALSE;  // the engine refuses every other kind
  }
  auto& main_window = *static_cast<MainWindow*>(data);
  const std::string origin = origin_of(webkit_web_view_get_uri(view));
  // A window without a rule refuses, so pages get notifications only where a rule has been
  // supplied.
  const NotificationRule rule = main_window.options.notification_rule
                                    ? main_window.options.notification_rule(origin)
                                    : NotificationRule::Refuse;
  switch (rule) {
    case NotificationRule::Allow:
      webkit_permission_request_allow(request);
      break;
    case NotificationRule::Refuse:
      webkit_permission_request_deny(request);
      break;
    case NotificationRule::Ask:
      ask(main_window, request, origin);
      break;
  }
  // TRUE tells the engine the request is taken care of. For Ask that holds before any answer
  // exists, since the dialog now has the request.
  return TRUE;
}

// The engine shows the notification through the desktop's notification service and, on a
// click, runs the page's handler; the window comes forward so the reader sees the page. The
// notification may outlive the window, so the click reaches the window only while it exists.
gboolean on_show_notification(WebKitWebView* /*view*/, WebKitNotification* notification,
                              gpointer data) {
  GtkWindow* window = static_cast<MainWindow*>(data)->window;
  g_signal_connect_object(
      notification, "clicked",
      G_CALLBACK(+[](GtkWindow* shown, WebKitNotification*) { gtk_window_present(shown); }), window,
      G_CONNECT_SWAPPED);
  // FALSE lets the signal go on to the engine's default handler, which does the showing; TRUE
  // would suppress the notification.
  return FALSE;
}

}  // namespace

void attach_page_notifications(MainWindow& main_window) {
  g_signal_connect(main_window.view, "permission-request", G_CALLBACK(on_permission_request),
                   &main_window);
  g_signal_connect(main_window.view, "show-notification", G_CALLBACK(on_show_notification),
                   &main_window);
}

void initialize_notification_permissions(WebKitWebContext* context,
                                         const std::vector<const MainWindow*>& windows) {
  GList* allowed = nullptr;
  GList* refused = nullptr;
  for (const MainWindow* window : windows) {
    // A window without a rule adds nothing to either list; its pages' requests are refused when
    // they arrive.
    if (!window->options.notification_rule) {
      continue;
    }
    const char* uri = window->options.url.c_str();
    switch (window->options.notification_rule(origin_of(uri))) {
      case NotificationRule::Allow:
        allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri(uri));
        break;
      case NotificationRule::Refuse:
        refused = g_list_prepend(refused, webkit_security_origin_new_for_uri(uri));
        break;
      // In neither list, the origin stays undecided, so the page can still make the request that
      // brings up the question.
      case NotificationRule::Ask:
        break;
    }
  }
  webkit_web_context_initialize_notification_permissions(context, allowed, refused);
  // The context does not take over the lists, so the origins are released here together with the
  // list nodes. An empty list is a null pointer, which g_list_free_full accepts.
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
  g_list_free_full(refused, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

}  // namespace krt::shell
