// The checks of the open_document command on the request's headers and body.
//
// Input: header lines "name: value" (the name is everything before the first ": "), an empty
// line, then the body. The document cache lives in a scratch directory and is emptied after
// every call; the desktop's opener is a double that only counts.

#include <stdlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "documents/open_document.h"
#include "fuzz_support.h"

namespace {

using krt::fuzz::fail;
namespace shell = krt::shell;

// A shell without a display: the opener succeeds and counts, nothing else is ever asked.
class CountingShell : public shell::Shell {
 public:
  int opened() const { return m_opened; }
  void reset() { m_opened = 0; }

  std::expected<void, std::string> add_grant(shell::Grant) override { return {}; }
  bool has_window(std::string_view) override { return true; }
  std::expected<void, std::string> navigate(std::string_view, std::string_view) override {
    return {};
  }
  std::expected<void, std::string> open_session(std::string_view, krt::shell::WebSession,
                                                std::string_view, std::string_view) override {
    return {};
  }
  void unminimize(std::string_view) override {}
  void show_and_focus(std::string_view) override {}
  void emit_event(std::string_view, std::string_view, krt::base::OrderedJson) override {}
  std::expected<void, std::string> open_with_default_handler(std::string_view uri) override {
    if (!uri.starts_with("file:///")) {
      fail("the opener was asked for something other than a file URL: " + std::string(uri));
    }
    ++m_opened;
    return {};
  }
  bool take_user_activation(std::string_view, shell::ActivationUse) override { return true; }
  void when_first_page_loaded(std::function<void()>) override {}
  void request_restart() override {}
  std::expected<void, std::string> trust_certificate(std::string_view, std::string_view) override {
    return {};
  }
  std::unique_ptr<shell::ExitGuard> hold_exit(std::string) override { return nullptr; }
  std::optional<std::size_t> show_message_dialog(shell::DialogKind, std::string_view,
                                                 std::string_view,
                                                 std::vector<std::string>) override {
    return std::nullopt;
  }

 private:
  // Calls to the opener since the last reset(). The target keeps one shell for the whole process,
  // so without the reset the count of one input would be added to the next.
  int m_opened = 0;
};

// The lambda runs on the first call only, and later calls return the same path. The target calls
// this before open_document, so XDG_CACHE_HOME already points into the scratch directory when the
// command runs.
const std::filesystem::path& cache_home() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path cache = krt::fuzz::scratch_directory() / "cache";
    std::filesystem::create_directories(cache);
    if (::setenv("XDG_CACHE_HOME", cache.c_str(), 1) != 0) {
      fail("cannot set XDG_CACHE_HOME");
    }
    return cache;
  }();
  return path;
}

// Turns the input into a call: "a: b\n\nxyz" gives the header "a" with the value "b" and the body
// "xyz". The command, window label and origin are fixed, so the input varies nothing but headers
// and body.
shell::CommandCall read_call(std::string_view input) {
  shell::CommandCall call;
  call.command = "open_document";
  call.window_label = "main";
  call.origin = "https://krt.example.org";
  while (!input.empty()) {
    const auto end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    // The line is dropped from the input before it is looked at, so at the empty line the input
    // already begins with the body. A last line without a newline leaves nothing, which ends the
    // loop with an empty body.
    input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
    if (line.empty()) {
      break;
    }
    const auto separator = line.find(": ");
    // A line without ": " is kept as a header with an empty value, so "name:" becomes a header
    // whose name includes the colon.
    if (separator == std::string_view::npos) {
      call.headers[std::string(line)] = "";
    } else {
      call.headers[std::string(line.substr(0, separator))] = line.substr(separator + 2);
    }
  }
  call.body = input;
  return call;
}

// The answers given before anything may touch the disk.
bool is_refused_request(const std::string& error) {
  constexpr std::array<std::string_view, 4> kExact = {
      krt::documents::kExpectedBytes, krt::documents::kInvalidFileName, krt::documents::kInvalidId,
      krt::documents::kNotADocument};
  for (const std::string_view text : kExact) {
    if (error == text) {
      return true;
    }
  }
  // This answer is matched by its beginning only, so whatever follows the prefix does not matter.
  return error.starts_with(krt::documents::kMissingPrefix);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CountingShell counting_shell;
  const std::filesystem::path& cache = cache_home();
  counting_shell.reset();

  const auto result =
      krt::documents::open_document(counting_shell, read_call(krt::fuzz::as_text(data, size)));
  if (result) {
    if (!result->is_null()) {
      fail("a successful open answered something other than null");
    }
    if (counting_shell.opened() != 1) {
      fail("a successful open did not ask the opener exactly once");
    }
  } else if (is_refused_request(result.error())) {
    // Errors that is_refused_request does not know skip both checks below, as they may come after
    // the cache was written.
    if (counting_shell.opened() != 0) {
      fail("a refused request reached the opener: " + result.error());
    }
    // This holds only because each input that returns normally leaves the cache empty for the next
    // one.
    if (!std::filesystem::is_empty(cache)) {
      fail("a refused request touched the disk: " + result.error());
    }
  }
  krt::fuzz::empty_directory(cache);
  return 0;
}
