#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Whether the web view composites its pages with the GPU. Where OpenGL is rendered in software
// (no GPU at all, a virtual machine, a remote display), compositing costs start-up time and
// memory and gains nothing, so the web view then draws without it; with a real GPU the engine
// keeps its own default.
namespace krt::shell {

enum class Compositing { kEngineDefault, kOff };

struct RendererProbe {
  std::function<std::optional<std::string>(const std::string&)> environment;
  std::filesystem::path dri_dir = "/dev/dri";
  std::filesystem::path drm_class_dir = "/sys/class/drm";
};

// KRT_COMPOSITING=on or off decides outright. Otherwise compositing is off when OpenGL is
// asked to render in software (LIBGL_ALWAYS_SOFTWARE, a software GALLIUM_DRIVER) or when no
// DRM render node of a GPU driver exists.
Compositing choose_compositing(const RendererProbe& probe);

// The same, for this process and machine.
Compositing choose_compositing();

}  // namespace krt::shell
