#pragma once

#include <gio/gio.h>

#include <expected>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/glib_holders.h"
#include "single_instance/single_instance.h"

// The session-bus side of the single-instance service: the first process's object, served on
// a thread of its own, and the hand-over call of a later launch.
namespace krt::single_instance {

enum class NameRequest { Granted, Taken };
using NameOffer = std::expected<NameRequest, std::string>;

// The object a first process offers. Method calls arrive in the main context of the thread
// that registered the object, so the service runs that context on its own thread: a busy UI
// thread never delays the answer to a later launch.
class BusService {
 public:
  BusService(std::string bus_name, std::string object_path, SecondLaunchAction action,
             ActivationAction on_activation);
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;
  ~BusService();

  // The bus thread's whole life: connects, offers the object, asks for the name, reports the
  // outcome through `offered` and, when the name was granted, answers calls until stop().
  void run(std::promise<NameOffer> offered);
  // Ends run(); callable from any thread once run() reported a granted name.
  void stop();
  // Gives the name up; callable from any thread once run() reported a granted name.
  void release_name();

  void execute_callback(GVariant* parameters, GDBusMethodInvocation* invocation);
  void activate(GVariant* parameters, GDBusMethodInvocation* invocation);

 private:
  NameOffer offer();
  void withdraw();

  std::string m_bus_name;
  std::string m_object_path;
  SecondLaunchAction m_action;
  ActivationAction m_on_activation;
  base::GUniquePtr<GMainContext> m_context;
  base::GUniquePtr<GMainLoop> m_loop;
  base::GUniquePtr<GDBusNodeInfo> m_node;
  base::GObjectPtr<GDBusConnection> m_connection;
  guint m_registration = 0;
  guint m_activation_registration = 0;
};

// A new connection to the user's session bus, or the bus's error text.
std::expected<base::GObjectPtr<GDBusConnection>, std::string> connect_to_session_bus();

// A later launch's hand-over: passes on `activation` when it is not empty (a failure there is
// ignored: a running program may not know the interface), then calls the first process's
// method with `argv` and the current directory, both as valid UTF-8, and waits for the answer.
std::expected<void, std::string> forward_arguments(const std::string& bus_name,
                                                   const std::string& object_path,
                                                   const std::vector<std::string>& argv,
                                                   const LaunchActivation& activation);

}  // namespace krt::single_instance
