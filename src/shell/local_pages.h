#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace krt::shell {

// Serves the program's own pages at krt://app from embedded resources, under their content
// security policy. The scheme is registered as local, so web pages can neither frame it nor
// navigate to it, while the program itself can still load it.
class LocalPages {
 public:
  // `resource_root` is the GResource path whose files appear at the root of krt://app;
  // `content_security_policy` is sent with every page.
  LocalPages(std::string resource_root, std::string content_security_policy);
  LocalPages(const LocalPages&) = delete;
  LocalPages& operator=(const LocalPages&) = delete;

  void register_scheme(WebKitWebContext* context);

  static constexpr const char* kScheme = "krt";

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  void serve(WebKitURISchemeRequest* request) const;

  std::string m_resource_root;
  std::string m_content_security_policy;
};

// The content type of a built-in file, from its extension.
const char* content_type_of(std::string_view path);

}  // namespace krt::shell
