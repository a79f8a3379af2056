#include "shell/context_menu.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/glib_holders.h"
#include "base/url/url.h"
#include "shell/shell_texts.h"

namespace krt::shell {
namespace {

// The engine's items that stay, with the label they get in the program language; an empty
// label keeps the engine's own (the spelling suggestions are the words themselves).
std::map<WebKitContextMenuAction, std::string> kept_items(const ShellTexts& texts,
                                                          bool developer_tools) {
  std::map<WebKitContextMenuAction, std::string> kept = {
      {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, ""},
      {WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, ""},
      {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, texts.ignore_spelling},
      {WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, texts.learn_spelling},
      {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, texts.copy_link_address},
      {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, texts.copy_image},
      {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, texts.save_image},
      {WEBKIT_CONTEXT_MENU_ACTION_CUT, texts.cut},
      {WEBKIT_CONTEXT_MENU_ACTION_COPY, texts.copy},
      {WEBKIT_CONTEXT_MENU_ACTION_PASTE, texts.paste},
      {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, texts.select_all},
      {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, texts.back},
      {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, texts.forward},
      {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, texts.reload},
      {WEBKIT_CONTEXT_MENU_ACTION_STOP, texts.stop},
  };
  if (developer_tools) {
    kept.emplace(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, texts.inspect);
  }
  return kept;
}

// "Save image" downloads whatever address the image has, and a page may name any address for
// an image, also one it cannot show: a file: address would copy one of the user's own files
// into their download directory. Only images of the web and images made in the page are saved.
constexpr std::array<std::string_view, 4> kSavedImageSchemes = {"http", "https", "data", "blob"};

bool is_saved_image(WebKitHitTestResult* hit) {
  if (webkit_hit_test_result_context_is_image(hit) == FALSE) {
    return false;
  }
  const char* uri = webkit_hit_test_result_get_image_uri(hit);
  const auto url = base::parse_url(uri != nullptr ? uri : "");
  return url && std::find(kSavedImageSchemes.begin(), kSavedImageSchemes.end(), url->scheme) !=
                    kSavedImageSchemes.end();
}

// Links and the page's own address leave for the browser the way a page's request for a new
// window does, under the same rules.
void open_in_browser(GSimpleAction* /*action*/, GVariant* target, gpointer data) {
  auto* main_window = static_cast<MainWindow*>(data);
  if (main_window->options.on_new_window && target != nullptr) {
    main_window->options.on_new_window(g_variant_get_string(target, nullptr));
  }
}

void copy_address(GSimpleAction* /*action*/, GVariant* target, gpointer /*data*/) {
  if (target != nullptr) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                           g_variant_get_string(target, nullptr), -1);
  }
}

WebKitContextMenuItem* item_with_address(const char* name, const std::string& label,
                                         GCallback activate, MainWindow* main_window,
                                         const std::string& address) {
  const auto action = base::adopt_gobject(g_simple_action_new(name, G_VARIANT_TYPE_STRING));
  g_signal_connect(action.get(), "activate", activate, main_window);
  return webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), label.c_str(),
                                                   g_variant_new_string(address.c_str()));
}

// The web address of the page shown, for a menu opened on the page itself (not on a link, an
// image, a video, a field or a selection); none on the program's own pages.
std::optional<std::string> page_address(const MainWindow& main_window, WebKitHitTestResult* hit) {
  constexpr guint kOnSomething =
      WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK | WEBKIT_HIT_TEST_RESULT_CONTEXT_IMAGE |
      WEBKIT_HIT_TEST_RESULT_CONTEXT_MEDIA | WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE |
      WEBKIT_HIT_TEST_RESULT_CONTEXT_SELECTION | WEBKIT_HIT_TEST_RESULT_CONTEXT_SCROLLBAR;
  if ((webkit_hit_test_result_get_context(hit) & kOnSomething) != 0) {
    return std::nullopt;
  }
  // The address the engine names may be one still loading, not the page the menu is on.
  const auto url = base::parse_url(main_window.address.shown);
  if (!url || (url->scheme != "https" && url->scheme != "http")) {
    return std::nullopt;
  }
  return url->href();
}

gboolean on_context_menu(WebKitWebView* /*view*/, WebKitContextMenu* menu, GdkEvent* /*event*/,
                         WebKitHitTestResult* hit, gpointer data) {
  auto* main_window = static_cast<MainWindow*>(data);
  const ShellTexts texts = shell_texts(base::program_language());
  auto kept = kept_items(texts, main_window->options.developer_tools);
  if (!is_saved_image(hit)) {
    kept.erase(WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK);
  }

  std::vector<WebKitContextMenuItem*> items;
  if (webkit_hit_test_result_context_is_link(hit) != FALSE) {
    const char* link = webkit_hit_test_result_get_link_uri(hit);
    items.push_back(item_with_address("open-link-in-browser", texts.open_link_in_browser,
                                      G_CALLBACK(open_in_browser), main_window,
                                      link != nullptr ? link : ""));
  }
  bool separate = false;
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    if (webkit_context_menu_item_is_separator(item) != FALSE) {
      separate = !items.empty();
      continue;
    }
    const auto found = kept.find(webkit_context_menu_item_get_stock_action(item));
    if (found == kept.end()) {
      continue;
    }
    if (separate) {
      items.push_back(webkit_context_menu_item_new_separator());
      separate = false;
    }
    // Items whose label is the engine's own (the suggested words) are kept as they are.
    items.push_back(found->second.empty()
                        ? static_cast<WebKitContextMenuItem*>(g_object_ref(item))
                        : webkit_context_menu_item_new_from_stock_action_with_label(
                              found->first, found->second.c_str()));
  }
  // The page's own address comes last, after the engine's back, forward and reload.
  if (const auto page = page_address(*main_window, hit)) {
    if (!items.empty()) {
      items.push_back(webkit_context_menu_item_new_separator());
    }
    items.push_back(item_with_address("copy-page-address", texts.copy_page_address,
                                      G_CALLBACK(copy_address), main_window, *page));
    items.push_back(item_with_address("open-page-in-browser", texts.open_page_in_browser,
                                      G_CALLBACK(open_in_browser), main_window, *page));
  }
  webkit_context_menu_remove_all(menu);
  for (WebKitContextMenuItem* item : items) {
    webkit_context_menu_append(menu, item);
  }
  return items.empty() ? TRUE : FALSE;
}

}  // namespace

void attach_context_menu(MainWindow& main_window) {
  g_signal_connect(main_window.view, "context-menu", G_CALLBACK(on_context_menu), &main_window);
}

}  // namespace krt::shell
