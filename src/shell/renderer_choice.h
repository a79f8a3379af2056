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

// The same, for this process and machine, decided on the first call: the machine's renderer
// does not change while the program runs.
Compositing choose_compositing();

// The engine's own switch for drawing without compositing. Set in the environment before the
// engine starts, it keeps this process and the web process from setting up OpenGL at all,
// which with a software renderer costs about a tenth of a second before the first page.
inline constexpr const char* kEngineCompositingOffVariable = "WEBKIT_DISABLE_COMPOSITING_MODE";

// Tells the engine of `choice` before it starts: where compositing is off, the engine's switch
// is set to "1" unless the variable is set already. Returns whether it set the variable, and
// remembers that for compositing_switch_set_here. Changes the environment: called before any
// other thread runs.
bool tell_engine_of(Compositing choice);

// Whether tell_engine_of set the engine's switch in this process's environment, so that the
// programs it starts can be kept from inheriting it.
bool compositing_switch_set_here();

}  // namespace krt::shell
