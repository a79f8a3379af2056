/*
 * Settles at start-up which role this process plays and keeps the first one's bus thread alive.
 * start() derives the bus name and object path from the identifier, runs a BusService on a new
 * thread and waits for its NameOffer; a taken name leads to forward_arguments(). The service and
 * its thread are kept only for Role::First, and the destructor stops and joins them.
 */
#include "single_instance/single_instance.h"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <utility>

#include "single_instance/single_instance_bus.h"

namespace krt::single_instance {

std::string activation_interface(std::string_view bus_name) {
  return std::string(bus_name) + ".Activation";
}

LaunchActivation launch_activation_from_environment() {
  LaunchActivation activation;
  for (auto [name, value] : {std::pair{"DESKTOP_STARTUP_ID", &activation.desktop_startup_id},
                             std::pair{"XDG_ACTIVATION_TOKEN", &activation.activation_token}}) {
    if (const char* text = std::getenv(name); text != nullptr) {
      *value = text;
    }
  }
  return activation;
}

std::string single_instance_bus_name(std::string_view identifier) {
  return std::string(identifier) + ".SingleInstance";
}

// For example, "org.example.my-app.SingleInstance" becomes "/org/example/my_app/SingleInstance".
// The "-" has to go because a D-Bus object path, unlike a bus name, does not allow it.
std::string single_instance_object_path(std::string_view bus_name) {
  std::string path(bus_name);
  std::replace(path.begin(), path.end(), '.', '/');
  std::replace(path.begin(), path.end(), '-', '_');
  if (!path.starts_with('/')) {
    path.insert(path.begin(), '/');
  }
  return path;
}

SecondLaunchAction bring_window_forward(shell::Shell& shell, std::string label) {
  return [&shell, label = std::move(label)](const std::vector<std::string>& /*argv*/,
                                            const std::string& /*cwd*/) {
    // Before the start-up step made the window, and while the program ends, there is nothing
    // to bring forward; the launch is answered all the same.
    if (!shell.has_window(label)) {
      return;
    }
    shell.unminimize(label);
    shell.show_and_focus(label);
  };
}

SingleInstance::SingleInstance(Role role, std::shared_ptr<BusService> service, std::thread thread)
    : m_role(role), m_service(std::move(service)), m_thread(std::move(thread)) {
}

// Only Role::First has a joinable thread, so the null service of the other roles is not touched.
// stop() comes before join(), which would otherwise wait forever on the running main loop.
SingleInstance::~SingleInstance() {
  if (m_thread.joinable()) {
    m_service->stop();
    m_thread.join();
  }
}

std::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::start(
    std::string_view identifier, const std::vector<std::string>& argv, SecondLaunchAction action,
    const LaunchActivation& activation, ActivationAction on_activation) {
  const std::string bus_name = single_instance_bus_name(identifier);
  const std::string object_path = single_instance_object_path(bus_name);
  auto service = std::make_shared<BusService>(bus_name, object_path, std::move(action),
                                              std::move(on_activation));
  std::promise<NameOffer> offered;
  std::future<NameOffer> offer = offered.get_future();
  std::thread thread(
      [service, offered = std::move(offered)]() mutable { service->run(std::move(offered)); });
  // Blocks until run() has reported, so the role is known before start() goes on.
  const NameOffer outcome = offer.get();
  if (outcome && *outcome == NameRequest::Granted) {
    return std::unique_ptr<SingleInstance>(
        new SingleInstance(Role::First, std::move(service), std::move(thread)));
  }
  // Without a granted name run() skips its main loop and withdraws, so the thread ends by itself
  // and needs no stop().
  thread.join();
  if (!outcome) {
    // Without the bus the program still works; it just cannot tell later launches apart.
    return std::unique_ptr<SingleInstance>(new SingleInstance(Role::Alone, nullptr, {}));
  }
  if (auto forwarded = forward_arguments(bus_name, object_path, argv, activation); !forwarded) {
    return std::unexpected(forwarded.error());
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(Role::HandedOver, nullptr, {}));
}

void SingleInstance::release_name() {
  if (m_role == Role::First && m_service) {
    m_service->release_name();
  }
}

}  // namespace krt::single_instance
