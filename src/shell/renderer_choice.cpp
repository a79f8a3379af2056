/*
 * Decides whether the web view composites, taking the first answer from an explicit override,
 * signs of software rendering in the environment, and a search for a GPU's render node.
 * tell_engine_of turns a choice of off into environment variables and records those it set, for
 * engine_switches_set_here to report.
 */
#include "shell/renderer_choice.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace krt::shell {
namespace {

// The comparison is exact: "0" and "false" count as unset, but "FALSE" counts as set.
bool is_set(const std::optional<std::string>& value) {
  return value && !value->empty() && *value != "0" && *value != "false";
}

bool names_software_driver(const std::optional<std::string>& driver) {
  constexpr std::array<std::string_view, 3> kSoftware = {"llvmpipe", "softpipe", "swrast"};
  return driver && std::find(kSoftware.begin(), kSoftware.end(), *driver) != kSoftware.end();
}

// Render nodes of drivers that only pretend to be a GPU.
bool is_virtual_only_driver(const std::string& driver) {
  return driver == "vgem";
}

// Whether a render node (renderD128 and so on) of a real GPU driver exists.
bool has_gpu_render_node(const RendererProbe& probe) {
  std::error_code error;
  // With an error code given, a directory that cannot be opened yields an empty range, so a
  // machine without it counts as having no GPU.
  for (const auto& entry : std::filesystem::directory_iterator(probe.dri_dir, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("renderD")) {
      continue;
    }
    // For renderD128 this is /sys/class/drm/renderD128/device/driver, a link whose last part is
    // the driver's name.
    const auto driver_link = probe.drm_class_dir / name / "device" / "driver";
    std::error_code link_error;
    const auto driver = std::filesystem::read_symlink(driver_link, link_error);
    // A node whose driver cannot be told is given the benefit of the doubt.
    if (link_error || !is_virtual_only_driver(driver.filename().string())) {
      return true;
    }
  }
  return false;
}

}  // namespace

Compositing choose_compositing(const RendererProbe& probe) {
  const auto forced = probe.environment("KRT_COMPOSITING");
  // Any value other than exactly "on" or "off" falls through to the checks below.
  if (forced == "on") {
    return Compositing::kEngineDefault;
  }
  if (forced == "off") {
    return Compositing::kOff;
  }
  if (is_set(probe.environment("LIBGL_ALWAYS_SOFTWARE")) ||
      names_software_driver(probe.environment("GALLIUM_DRIVER"))) {
    return Compositing::kOff;
  }
  return has_gpu_render_node(probe) ? Compositing::kEngineDefault : Compositing::kOff;
}

namespace {

std::vector<std::string>& switches_set_here() {
  static std::vector<std::string> set;
  return set;
}

}  // namespace

std::vector<std::string> tell_engine_of(Compositing choice) {
  std::vector<std::string>& set = switches_set_here();
  set.clear();
  // Mere presence counts here, so even an empty value or "0" from the user leaves both switches
  // untouched.
  if (choice != Compositing::kOff || std::getenv(kEngineCompositingOffVariable) != nullptr) {
    return set;
  }
  for (const char* name : {kEngineCompositingOffVariable, kEngineDmaBufRendererOffVariable}) {
    if (std::getenv(name) == nullptr && ::setenv(name, "1", 0) == 0) {
      set.emplace_back(name);
    }
  }
  return set;
}

const std::vector<std::string>& engine_switches_set_here() {
  return switches_set_here();
}

Compositing choose_compositing() {
  // Decided once, so variables that tell_engine_of sets afterwards cannot change the answer.
  static const Compositing chosen = [] {
    RendererProbe probe;
    probe.environment = [](const std::string& name) -> std::optional<std::string> {
      const char* value = std::getenv(name.c_str());
      return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    return choose_compositing(probe);
  }();
  return chosen;
}

}  // namespace krt::shell
