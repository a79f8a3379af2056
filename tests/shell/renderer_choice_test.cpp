/*
 * Checks when compositing is switched off and how the web engine is told so. The first test builds
 * a small imitation of the device directories and the environment for each machine and asks
 * choose_compositing for its decision. The second test works on the real process environment: it
 * sets the engine's two switches, calls tell_engine_of and compares both the variables and the
 * reported list of those that were set.
 */
#include "shell/renderer_choice.h"

#include <gtest/gtest.h>

#include <map>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krt::shell {
namespace {

using krt::testing::ScopedEnv;
using krt::testing::TempDir;
using krt::testing::write_test_file;

// Describes a machine by what the choice depends on. An empty map means no variables or no render
// nodes, and the card node is present unless a case says otherwise.
struct Machine {
  std::map<std::string, std::string> environment;
  // Render nodes and the driver each one's device is bound to ("" for none to be found).
  std::map<std::string, std::string> render_nodes;
  bool has_card_node = true;
};

// Lays the machine out under a temporary root and points the probe there, so the hardware of the
// machine running the tests has no influence. The root and the machine must outlive the
// choose_compositing call, as the probe refers to both.
Compositing choice_on(const Machine& machine) {
  TempDir root;
  const auto dri = root / "dev/dri";
  const auto drm = root / "sys/class/drm";
  std::filesystem::create_directories(dri);
  if (machine.has_card_node) {
    write_test_file(dri / "card0", "");
  }
  for (const auto& [node, driver] : machine.render_nodes) {
    write_test_file(dri / node, "");
    std::filesystem::create_directories(drm / node / "device");
    // The driver is known by the name of the directory the link leads to, as in sysfs. With an
    // empty name the device directory exists without a link, which gives the case of a driver that
    // cannot be told.
    if (!driver.empty()) {
      const auto target = root / "sys/bus/pci/drivers" / driver;
      std::filesystem::create_directories(target);
      std::filesystem::create_symlink(target, drm / node / "device/driver");
    }
  }
  RendererProbe probe;
  // Lookups go to the case's own map, so variables set in the shell that runs the tests cannot
  // change a result.
  probe.environment = [&](const std::string& name) -> std::optional<std::string> {
    const auto found = machine.environment.find(name);
    return found != machine.environment.end() ? std::optional(found->second) : std::nullopt;
  };
  probe.dri_dir = dri;
  probe.drm_class_dir = drm;
  return choose_compositing(probe);
}

// KRT_COMPOSITING decides first when it is "on" or "off", then the variables that force software
// rendering, then the render nodes. So "on" with LIBGL_ALWAYS_SOFTWARE=1 and no node gives the
// engine default, while "yes" is passed over and a machine without nodes gets kOff. One node that
// is not vgem is enough, even when its driver is unknown.
TEST(RendererChoice, CompositingIsOffWhereOpenGlRendersInSoftware) {
  const auto gpu = std::map<std::string, std::string>{{"renderD128", "i915"}};
  struct {
    std::string name;
    Machine machine;
    Compositing expected;
  } cases[] = {
      {"a GPU's render node", {{}, gpu}, Compositing::kEngineDefault},
      {"no /dev/dri at all (Xvfb, containers)", {{}, {}, false}, Compositing::kOff},
      {"a card node but no render node", {{}, {}}, Compositing::kOff},
      {"only the virtual GEM driver", {{}, {{"renderD128", "vgem"}}}, Compositing::kOff},
      {"vgem beside a GPU",
       {{}, {{"renderD128", "vgem"}, {"renderD129", "amdgpu"}}},
       Compositing::kEngineDefault},
      {"a render node whose driver cannot be told",
       {{}, {{"renderD128", ""}}},
       Compositing::kEngineDefault},
      {"LIBGL_ALWAYS_SOFTWARE despite a GPU",
       {{{"LIBGL_ALWAYS_SOFTWARE", "1"}}, gpu},
       Compositing::kOff},
      {"LIBGL_ALWAYS_SOFTWARE=0 changes nothing",
       {{{"LIBGL_ALWAYS_SOFTWARE", "0"}}, gpu},
       Compositing::kEngineDefault},
      {"GALLIUM_DRIVER=llvmpipe", {{{"GALLIUM_DRIVER", "llvmpipe"}}, gpu}, Compositing::kOff},
      {"GALLIUM_DRIVER of a GPU",
       {{{"GALLIUM_DRIVER", "radeonsi"}}, gpu},
       Compositing::kEngineDefault},
      {"KRT_COMPOSITING=on without a GPU",
       {{{"KRT_COMPOSITING", "on"}}, {}, false},
       Compositing::kEngineDefault},
      {"KRT_COMPOSITING=off with a GPU", {{{"KRT_COMPOSITING", "off"}}, gpu}, Compositing::kOff},
      {"KRT_COMPOSITING=on beats LIBGL_ALWAYS_SOFTWARE",
       {{{"KRT_COMPOSITING", "on"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}}, {}},
       Compositing::kEngineDefault},
      {"an unknown KRT_COMPOSITING value is ignored",
       {{{"KRT_COMPOSITING", "yes"}}, {}, false},
       Compositing::kOff},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choice_on(c.machine), c.expected) << c.name;
  }
}

// A compositing switch the user has set, to 0 or 1, keeps both variables untouched. A DMA-BUF
// switch set alone keeps only its own value, and the compositing switch still becomes "1". With
// the engine default nothing is set or cleared.
TEST(RendererChoice, TheEngineIsToldOfCompositingOffUnlessTheUserSetItsSwitches) {
  using Value = std::optional<std::string>;
  constexpr auto kCompositing = kEngineCompositingOffVariable;
  constexpr auto kDmaBuf = kEngineDmaBufRendererOffVariable;
  const struct {
    const char* name;
    Value compositing_before;
    Value dma_buf_before;
    Compositing choice;
    Value compositing_after;
    Value dma_buf_after;
    // Compared as a vector, so the order counts: the compositing switch comes before the DMA-BUF
    // one.
    std::vector<std::string> set_here;
  } cases[] = {
      {"off, neither set",
       std::nullopt,
       std::nullopt,
       Compositing::kOff,
       "1",
       "1",
       {kCompositing, kDmaBuf}},
      {"engine default, neither set",
       std::nullopt,
       std::nullopt,
       Compositing::kEngineDefault,
       std::nullopt,
       std::nullopt,
       {}},
      {"off, the user's compositing 0 leaves both alone",
       "0",
       std::nullopt,
       Compositing::kOff,
       "0",
       std::nullopt,
       {}},
      {"off, the user's compositing 1 stays theirs",
       "1",
       std::nullopt,
       Compositing::kOff,
       "1",
       std::nullopt,
       {}},
      {"off, the user's DMA-BUF 0 stays",
       std::nullopt,
       "0",
       Compositing::kOff,
       "1",
       "0",
       {kCompositing}},
      {"engine default, the user's values stay",
       "1",
       "1",
       Compositing::kEngineDefault,
       "1",
       "1",
       {}},
  };
  const auto value_of = [](const char* name) {
    // getenv returns null for an unset variable, which must stay distinct from an empty value. The
    // text is copied because a later change to the environment may invalidate the pointer.
    const char* value = std::getenv(name);
    return value != nullptr ? Value(value) : std::nullopt;
  };
  for (const auto& c : cases) {
    // The starting values must be in place before tell_engine_of runs, since it looks at them to
    // decide what it may set.
    ScopedEnv env{{kCompositing, c.compositing_before}, {kDmaBuf, c.dma_buf_before}};
    EXPECT_EQ(tell_engine_of(c.choice), c.set_here) << c.name;
    // The remembered list has to belong to the latest call: the second case expects it empty
    // although the first one set both switches.
    EXPECT_EQ(engine_switches_set_here(), c.set_here) << c.name;
    EXPECT_EQ(value_of(kCompositing), c.compositing_after) << c.name;
    EXPECT_EQ(value_of(kDmaBuf), c.dma_buf_after) << c.name;
  }
}

}  // namespace
}  // namespace krt::shell
