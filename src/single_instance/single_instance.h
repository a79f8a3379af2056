#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/api/shell_api.h"

// One running program per user session: the first process owns a name on the session bus,
// and a later launch hands its arguments over to it and ends.
namespace krt::single_instance {

inline constexpr std::string_view kSingleInstanceInterface = "org.SingleInstance.DBus";
inline constexpr std::string_view kExecuteCallbackMethod = "ExecuteCallback";
// A second interface on the same object, for what a launcher gave the later launch: the
// id or token that ends the launcher's startup notification and lets the running program's
// window take the focus. Its method takes the platform data as GApplication's
// org.freedesktop.Application does, with the keys below; a running program without it is
// still handed over to.
inline constexpr std::string_view kActivateMethod = "Activate";
inline constexpr std::string_view kStartupIdKey = "desktop-startup-id";
inline constexpr std::string_view kActivationTokenKey = "activation-token";
inline constexpr std::string_view kForwardFailurePrefix =
    "failed to forward arguments to the running instance: ";

// The bus name followed by ".Activation".
std::string activation_interface(std::string_view bus_name);

// What a launcher gave this launch: X11's DESKTOP_STARTUP_ID, Wayland's XDG_ACTIVATION_TOKEN
// (empty when not given).
struct LaunchActivation {
  std::string desktop_startup_id;
  std::string activation_token;
  bool empty() const { return desktop_startup_id.empty() && activation_token.empty(); }
  bool operator==(const LaunchActivation&) const = default;
};

// Reads both from the environment. Call before the toolkit starts, which takes
// DESKTOP_STARTUP_ID out of the environment.
LaunchActivation launch_activation_from_environment();

// The identifier followed by ".SingleInstance".
std::string single_instance_bus_name(std::string_view identifier);

// "/" and the bus name with every "." written as "/" and then every "-" as "_"; a name that
// already begins with "/" gets no second one.
std::string single_instance_object_path(std::string_view bus_name);

// What the first process does when a later launch hands over; it runs on the service's own
// bus thread, so it may only queue work for the UI thread.
using SecondLaunchAction =
    std::function<void(const std::vector<std::string>& argv, const std::string& cwd)>;

// A second-launch action that brings the window with `label` forward. The arguments and the
// directory are ignored on purpose: a second launch opens nothing.
SecondLaunchAction bring_window_forward(shell::Shell& shell, std::string label);

// What the first process does with a later launch's activation; like SecondLaunchAction it
// runs on the bus thread, and a later launch sends it before its arguments.
using ActivationAction = std::function<void(const LaunchActivation& activation)>;

class BusService;

class SingleInstance {
 public:
  enum class Role {
    First,       // this process owns the name and answers later launches
    HandedOver,  // a running process took the arguments; this one should end with status 0
    Alone,       // no session bus or no name: runs without the service
  };

  // Offers the service under the name derived from `identifier`. A later launch forwards
  // `argv` (the program name first) and the current directory, waits for the answer and
  // reports HandedOver; a failed hand-over is the error. A later launch first passes on
  // `activation` when it is not empty; the first process runs `on_activation` with it.
  static std::expected<std::unique_ptr<SingleInstance>, std::string> start(
      std::string_view identifier, const std::vector<std::string>& argv, SecondLaunchAction action,
      const LaunchActivation& activation = {}, ActivationAction on_activation = nullptr);

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  // Stops answering and ends the bus thread; the name goes with the connection.
  ~SingleInstance();

  Role role() const { return m_role; }

  // Gives the name up at once, so that a launch during the rest of the ending starts anew.
  void release_name();

 private:
  SingleInstance(Role role, std::shared_ptr<BusService> service, std::thread thread);

  Role m_role;
  std::shared_ptr<BusService> m_service;
  std::thread m_thread;
};

}  // namespace krt::single_instance
