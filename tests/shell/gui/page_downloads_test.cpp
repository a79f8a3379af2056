// The real shell saves what a page downloads where the chooser of the page's own window says.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui_support.h"
#include "shell/gtk_app_shell.h"
#include "shell/shell_resources.h"
#include "support/temp_dir.h"

namespace krt::shell {
namespace {

using krt::testing::TempDir;
using krt::testing::write_test_file;

using Asked = std::vector<std::pair<std::string, std::string>>;

// A file that does not exist yet reads as an empty string, so the watcher can poll a path before
// the download has created it.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A page that downloads `name` from its server as soon as it is shown.
std::string downloading_page(const std::string& name) {
  return R"(<!doctype html>
<a id="save" href="/)" +
         name + R"(" download>save</a>
<script>document.getElementById('save').click();</script>)";
}

// A window whose chooser saves into `folder` and notes what it was asked.
WindowOptions saving_window(const std::string& label, const std::string& url,
                            const std::filesystem::path& folder,
                            const std::shared_ptr<Asked>& asked) {
  WindowOptions options;
  options.label = label;
  options.title = label;
  options.url = url;
  // The chooser keeps its own copy of the folder and a share in `asked`, so it stays valid after
  // this function has returned. It joins the suggested name to the folder: for "first.txt" the
  // answer is first.txt inside this window's folder.
  options.download_destination =
      [asked, folder](const std::string& uri,
                      const std::string& suggested) -> std::optional<std::filesystem::path> {
    asked->emplace_back(uri, suggested);
    return folder / suggested;
  };
  return options;
}

// Both downloads are watched from a timer in the loop; once both are saved, or the time is up,
// the windows close and the loop ends.
struct BothSaved {
  AppShell* shell = nullptr;
  std::filesystem::path first, second;
  bool saved = false;
  // The 45 seconds count from the construction of the struct, so the time spent opening the
  // windows is part of them.
  std::chrono::steady_clock::time_point give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(45);
};

gboolean watch_both_saved(gpointer data) {
  auto& watch = *static_cast<BothSaved*>(data);
  // Comparing the whole content, not just the presence of the file, keeps a half-written download
  // from counting as saved.
  watch.saved =
      read_file(watch.first) == "first bytes" && read_file(watch.second) == "second bytes";
  if (!watch.saved && std::chrono::steady_clock::now() < watch.give_up) {
    return G_SOURCE_CONTINUE;
  }
  // Windows are found by title, which saving_window sets to the label. One that is already gone
  // yields null and is passed over.
  for (const char* label : {"first", "second"}) {
    if (GtkWindow* window = window_titled(label)) {
      gtk_widget_destroy(GTK_WIDGET(window));
    }
  }
  return G_SOURCE_REMOVE;
}

TEST(PageDownloads, EachWindowsDownloadGoesWhereItsOwnChooserSays) {
  register_shell_resources();
  // Each window gets a folder of its own, so a download that went to the wrong chooser shows up in
  // the wrong place.
  TempDir data, pages, first_folder, second_folder;
  write_test_file(pages / "first.html", downloading_page("first.txt"));
  write_test_file(pages / "second.html", downloading_page("second.txt"));
  write_test_file(pages / "first.txt", "first bytes");
  write_test_file(pages / "second.txt", "second bytes");
  PageServer server(pages.path());
  auto created = create_test_shell(test_shell_config(data.path()));
  ASSERT_TRUE(created.has_value()) << created.error();
  AppShell& shell = **created;
  auto asked_first = std::make_shared<Asked>();
  auto asked_second = std::make_shared<Asked>();
  BothSaved watch{&shell, first_folder / "first.txt", second_folder / "second.txt"};

  const auto ran = shell.run([&]() -> std::expected<void, std::string> {
    if (auto opened = shell.create_window(saving_window("first", server.origin + "/first.html",
                                                        first_folder.path(), asked_first));
        !opened) {
      return opened;
    }
    if (auto opened = shell.create_window(saving_window("second", server.origin + "/second.html",
                                                        second_folder.path(), asked_second));
        !opened) {
      return opened;
    }
    // The timer gets the address of a local of the test, which must therefore stay alive until the
    // loop has ended.
    g_timeout_add(20, watch_both_saved, &watch);
    return {};
  });

  ASSERT_TRUE(ran.has_value()) << ran.error();
  // The watcher closes the windows after a timeout too, so the end of the loop alone does not
  // prove that the files arrived.
  EXPECT_TRUE(watch.saved);
  // The list must hold exactly one pair, so a chooser that is asked twice, or for the other
  // window's file, fails here.
  EXPECT_EQ(*asked_first, (Asked{{server.origin + "/first.txt", "first.txt"}}));
  EXPECT_EQ(*asked_second, (Asked{{server.origin + "/second.txt", "second.txt"}}));
  EXPECT_FALSE(std::filesystem::exists(first_folder / "second.txt"));
  EXPECT_FALSE(std::filesystem::exists(second_folder / "first.txt"));
}

}  // namespace
}  // namespace krt::shell
