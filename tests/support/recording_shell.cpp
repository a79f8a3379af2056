/*
 * Stands in for the shell in tests by writing requests to a log and giving back prepared answers.
 * The free functions at the top build the log entries, and the class uses the same functions when
 * it records, so an expected log and a real one are put together by the same code. A request locks
 * m_mutex, appends its entry through record_locked, which wakes threads waiting on m_recorded, and
 * then answers from the fields the setters fill. An answer therefore has to be set before the code
 * under test asks. Callbacks for the first page run only after the mutex is released.
 */
#include "support/recording_shell.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>

namespace krt::testing {

namespace {

// The members are assigned one by one: braced initialisers that leave members out trip the
// missing-initializer warning.
ShellCall make_call(std::string operation, std::string target = {}, std::string detail = {}) {
  // The event and payload stay at their defaults, an empty string and null. Equality compares all
  // the fields, so a builder that needs either one sets it afterwards.
  ShellCall call;
  call.operation = std::move(operation);
  call.target = std::move(target);
  call.detail = std::move(detail);
  return call;
}

}  // namespace

ShellCall grant_call(std::string identifier) {
  return make_call("add_grant", {}, std::move(identifier));
}

ShellCall navigate_call(std::string label, std::string url) {
  return make_call("navigate", std::move(label), std::move(url));
}

ShellCall session_call(std::string label, const shell::WebSession& session, std::string url,
                       std::string url_when_gone) {
  ShellCall call = make_call("open_session", std::move(label), std::move(url));
  // An empty url_when_gone is still written as an empty "whenGone", not left out, so an expected
  // call built without that argument equals a request that passed an empty one.
  call.payload = {{"data", session.data_dir.string()},
                  {"cache", session.cache_dir.string()},
                  {"whenGone", std::move(url_when_gone)}};
  return call;
}

ShellCall window_call(std::string operation, std::string label) {
  return make_call(std::move(operation), std::move(label));
}

ShellCall event_call(std::string label, std::string event, base::OrderedJson payload) {
  ShellCall call = make_call("emit_event", std::move(label));
  call.event = std::move(event);
  call.payload = std::move(payload);
  return call;
}

ShellCall open_call(std::string url) {
  return make_call("open", {}, std::move(url));
}

ShellCall activation_call(std::string label, shell::ActivationUse use) {
  // Any use other than SignIn is written as "open outside".
  return make_call("activation", std::move(label),
                   use == shell::ActivationUse::SignIn ? "sign in" : "open outside");
}

ShellCall first_page_call() {
  return make_call("first_page");
}

ShellCall restart_call() {
  return make_call("restart");
}

ShellCall trust_certificate_call(std::string host, std::string pem) {
  ShellCall call = make_call("trust_cert", {}, std::move(host));
  call.payload = std::move(pem);
  return call;
}

ShellCall hold_exit_call(std::string notice) {
  ShellCall call = make_call("hold_exit");
  call.detail = std::move(notice);
  return call;
}

ShellCall release_exit_call() {
  return make_call("release_exit");
}

ShellCall dialog_call(shell::DialogKind kind, std::string title, std::string message,
                      std::vector<std::string> buttons) {
  ShellCall call = make_call("dialog");
  call.payload = {{"kind", kind == shell::DialogKind::Warning ? "warning" : "information"},
                  {"title", std::move(title)},
                  {"message", std::move(message)},
                  {"buttons", std::move(buttons)}};
  return call;
}

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of ShellCall. A restart call prints as {restart target="" event="" payload=null detail=""}.
void PrintTo(const ShellCall& call, std::ostream* out) {
  *out << "{" << call.operation << " target=\"" << call.target << "\" event=\"" << call.event
       << "\" payload=" << call.payload.dump() << " detail=\"" << call.detail << "\"}";
}

void RecordingShell::set_windows(std::vector<std::string> labels) {
  // The setters lock too, because the code under test may be asking from another thread at the
  // same moment.
  std::scoped_lock lock(m_mutex);
  m_windows = std::move(labels);
}

void RecordingShell::set_grant_result(std::expected<void, std::string> result) {
  std::scoped_lock lock(m_mutex);
  m_grant_result = std::move(result);
}

void RecordingShell::set_navigate_result(std::expected<void, std::string> result) {
  std::scoped_lock lock(m_mutex);
  m_navigate_result = std::move(result);
}

void RecordingShell::set_open_result(std::expected<void, std::string> result) {
  std::scoped_lock lock(m_mutex);
  m_open_result = std::move(result);
}

void RecordingShell::set_user_activation(bool granted) {
  std::scoped_lock lock(m_mutex);
  m_user_activation = granted;
}

void RecordingShell::queue_dialog_answer(std::optional<std::size_t> answer) {
  std::scoped_lock lock(m_mutex);
  // An empty answer takes a place in the queue like any other: after queueing nothing and then 1,
  // the first dialog gets no answer and the second gets 1.
  m_dialog_answers.push_back(answer);
}

void RecordingShell::finish_first_page() {
  std::vector<std::function<void()>> waiters;
  {
    std::scoped_lock lock(m_mutex);
    // The flag changes under the same lock as the swap. A concurrent when_first_page_loaded is
    // either in the list before the swap or sees the flag set, so its callback is neither lost nor
    // run twice.
    m_first_page_loaded = true;
    // The swap leaves the member empty, so a second finish_first_page does not run the same
    // callbacks again.
    waiters.swap(m_first_page_waiters);
  }
  // Run without the mutex: what runs may ask the shell for more.
  for (auto& then : waiters) {
    then();
  }
}

void RecordingShell::clear() {
  std::scoped_lock lock(m_mutex);
  m_first_page_loaded = false;
  // Waiting callbacks are dropped without being run.
  m_first_page_waiters.clear();
  m_windows = {"main"};
  m_grant_result = {};
  m_navigate_result = {};
  m_open_result = {};
  m_user_activation = true;
  m_exit_refused = false;
  m_dialog_answers.clear();
  // Exit guards given out earlier stay alive, and one that ends after this point writes its
  // "release_exit" into the fresh log.
  m_calls.clear();
  m_grants.clear();
}

std::vector<ShellCall> RecordingShell::calls() const {
  std::scoped_lock lock(m_mutex);
  // The copy is made under the lock, so a test can walk through it while other threads go on
  // recording.
  return m_calls;
}

std::vector<ShellCall> RecordingShell::calls_of(std::string_view operation) const {
  std::scoped_lock lock(m_mutex);
  std::vector<ShellCall> matching;
  std::ranges::copy_if(m_calls, std::back_inserter(matching),
                       [operation](const ShellCall& call) { return call.operation == operation; });
  return matching;
}

std::vector<shell::Grant> RecordingShell::grants() const {
  std::scoped_lock lock(m_mutex);
  return m_grants;
}

bool RecordingShell::wait_for_call(std::string_view operation, std::chrono::seconds limit) {
  std::unique_lock lock(m_mutex);
  // The condition is checked before the first wait and after each wake-up. It looks at the whole
  // log, so a matching call recorded before the wait began, and not cleared since, returns true at
  // once.
  return m_recorded.wait_for(lock, limit, [this, operation] {
    return std::ranges::any_of(
        m_calls, [operation](const ShellCall& call) { return call.operation == operation; });
  });
}

bool RecordingShell::wait_for_event(std::chrono::seconds limit) {
  // Any event to any window satisfies this, whatever its name.
  return wait_for_call("emit_event", limit);
}

std::expected<void, std::string> RecordingShell::add_grant(shell::Grant grant) {
  std::scoped_lock lock(m_mutex);
  // Recorded before the grant is moved into m_grants below, while its identifier is still intact.
  record_locked(grant_call(grant.identifier));
  if (m_grant_result) {
    if (!grant.role.empty()) {
      // Accepting a with role r, b with no role and then c with role r leaves b and c. Grants
      // without a role replace nothing and pile up, repeats included.
      std::erase_if(m_grants,
                    [&](const shell::Grant& existing) { return existing.role == grant.role; });
    }
    m_grants.push_back(std::move(grant));
  }
  return m_grant_result;
}

bool RecordingShell::has_window(std::string_view label) {
  std::scoped_lock lock(m_mutex);
  // Only this query reads m_windows. A navigate to a label that is not listed is still recorded
  // and gets its prepared answer.
  return std::ranges::find(m_windows, label) != m_windows.end();
}

std::expected<void, std::string> RecordingShell::navigate(std::string_view label,
                                                          std::string_view url) {
  std::scoped_lock lock(m_mutex);
  record_locked(navigate_call(std::string(label), std::string(url)));
  return m_navigate_result;
}

std::expected<void, std::string> RecordingShell::open_session(std::string_view label,
                                                              shell::WebSession session,
                                                              std::string_view url,
                                                              std::string_view url_when_gone) {
  std::scoped_lock lock(m_mutex);
  record_locked(
      session_call(std::string(label), session, std::string(url), std::string(url_when_gone)));
  return m_navigate_result;
}

void RecordingShell::unminimize(std::string_view label) {
  std::scoped_lock lock(m_mutex);
  record_locked(window_call("unminimize", std::string(label)));
}

void RecordingShell::show_and_focus(std::string_view label) {
  std::scoped_lock lock(m_mutex);
  record_locked(window_call("show_and_focus", std::string(label)));
}

void RecordingShell::emit_event(std::string_view label, std::string_view event,
                                base::OrderedJson payload) {
  std::scoped_lock lock(m_mutex);
  record_locked(event_call(std::string(label), std::string(event), std::move(payload)));
}

std::expected<void, std::string> RecordingShell::open_with_default_handler(std::string_view uri) {
  std::scoped_lock lock(m_mutex);
  record_locked(open_call(std::string(uri)));
  return m_open_result;
}

bool RecordingShell::take_user_activation(std::string_view window_label, shell::ActivationUse use) {
  std::scoped_lock lock(m_mutex);
  record_locked(activation_call(std::string(window_label), use));
  // Answering does not use the activation up: repeated requests get the same answer until
  // set_user_activation or clear changes it.
  return m_user_activation;
}

void RecordingShell::when_first_page_loaded(std::function<void()> then) {
  {
    std::scoped_lock lock(m_mutex);
    record_locked(first_page_call());
    if (!m_first_page_loaded) {
      // The callback is kept for finish_first_page, which runs it on its own calling thread.
      m_first_page_waiters.push_back(std::move(then));
      return;
    }
  }
  // The lock ended with the block above, so the callback may call back into this shell. m_mutex is
  // not recursive, and holding it here would deadlock such a call.
  then();
}

void RecordingShell::request_restart() {
  std::scoped_lock lock(m_mutex);
  record_locked(restart_call());
}

std::expected<void, std::string> RecordingShell::trust_certificate(
    std::string_view host, std::string_view certificate_pem) {
  std::scoped_lock lock(m_mutex);
  record_locked(trust_certificate_call(std::string(host), std::string(certificate_pem)));
  // This answer is fixed at success and has no setter.
  return {};
}

namespace {

// Records its own end, so a test sees what happened while it was held.
class RecordedExitGuard final : public shell::ExitGuard {
 public:
  explicit RecordedExitGuard(std::function<void()> on_release)
      : m_on_release(std::move(on_release)) {}
  // A copy would run the release callback a second time and log two ends for one hold.
  RecordedExitGuard(const RecordedExitGuard&) = delete;
  RecordedExitGuard& operator=(const RecordedExitGuard&) = delete;
  ~RecordedExitGuard() override { m_on_release(); }

 private:
  std::function<void()> m_on_release;
};

}  // namespace

void RecordingShell::set_exit_refused(bool refused) {
  std::scoped_lock lock(m_mutex);
  m_exit_refused = refused;
}

std::unique_ptr<shell::ExitGuard> RecordingShell::hold_exit(std::string notice) {
  std::scoped_lock lock(m_mutex);
  record_locked(hold_exit_call(std::move(notice)));
  if (m_exit_refused) {
    // Without a guard, no "release_exit" follows this request in the log.
    return nullptr;
  }
  // The callback keeps a pointer to this shell, so the shell must outlive the guards it gives out.
  return std::make_unique<RecordedExitGuard>([this] {
    // This runs when the guard is destroyed, after hold_exit has let go of its own lock, so it
    // takes the mutex again. Code holding m_mutex must not destroy a guard.
    std::scoped_lock release_lock(m_mutex);
    record_locked(release_exit_call());
  });
}

std::optional<std::size_t> RecordingShell::show_message_dialog(shell::DialogKind kind,
                                                               std::string_view title,
                                                               std::string_view message,
                                                               std::vector<std::string> buttons) {
  std::scoped_lock lock(m_mutex);
  record_locked(dialog_call(kind, std::string(title), std::string(message), std::move(buttons)));
  if (m_dialog_answers.empty()) {
    return std::nullopt;
  }
  // Copied out first, since pop_front destroys the element and returns nothing. With 1 and 0
  // queued, three dialogs get 1, 0 and no answer.
  const std::optional<std::size_t> answer = m_dialog_answers.front();
  m_dialog_answers.pop_front();
  return answer;
}

void RecordingShell::record_locked(ShellCall call) {
  m_calls.push_back(std::move(call));
  // Waiters may be looking for different operations, so all are woken; waking just one could pick
  // a thread this call does not concern. They go on once the caller releases m_mutex.
  m_recorded.notify_all();
}

}  // namespace krt::testing
