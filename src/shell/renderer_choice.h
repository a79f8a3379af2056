#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
// engine starts, it keeps this process and the web process from setting up OpenGL for drawing,
// which with a software renderer costs about a tenth of a second before the first page.
inline constexpr const char* kEngineCompositingOffVariable = "WEBKIT_DISABLE_COMPOSITING_MODE";

// The engine's switch for its DMA-BUF renderer, the way composited frames reach this process.
// Without compositing it is never used, but unless switched off the engine still sets up an
// OpenGL context in this process as it launches the first web process, to learn whether it
// could be: about 4 MB for nothing.
inline constexpr const char* kEngineDmaBufRendererOffVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

// Tells the engine of `choice` before it starts. Where compositing is off and the engine's
// compositing switch is not set already (a user's own value decides it, and then the program
// leaves the engine's switches alone), the compositing switch is set to "1", and so is the
// DMA-BUF renderer's switch unless that is set already. Returns the variables it set, and
// remembers them for engine_switches_set_here. Changes the environment: called before any other
// thread runs.
std::vector<std::string> tell_engine_of(Compositing choice);

// The variables tell_engine_of set in this process's environment, so that the programs it
// starts can be kept from inheriting them.
const std::vector<std::string>& engine_switches_set_here();

}  // namespace krt::shell
