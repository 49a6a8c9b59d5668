// LumenarLaser put together: the command spine, the server's records, every
// module in its place, and the life of the process over them. BuildServer
// is the one place the server is assembled; the program's main and every
// test use it, so tests run the real wiring.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "kpx/hw/head.h"
#include "kpx/server/module.h"
#include "kpx/server/server_context.h"
#include "kpx/server/server_state.h"
#include "kpx/server/startup.h"
#include "kpx/server/version.h"

namespace kpx::server {

class Server {
 public:
  explicit Server(VersionInfo version);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Adds a module: its commands are registered at once (a name outside the
  // vocabulary or a command already taken throws RegistrationError), its
  // steps run after those of the modules added before it.
  template <typename M>
  M& Add(std::unique_ptr<M> module) {
    M& added = *module;
    AddModule(std::move(module));
    return added;
  }

  ServerContext& context() { return context_; }
  ServerState& state() { return state_; }
  // The process's life over this server, built on first use with options.
  Lifecycle& lifecycle(LifecycleOptions options = {});
  // The first module of type M, or null.
  template <typename M>
  M* Find() {
    for (const std::unique_ptr<ServerModule>& m : modules_) {
      if (M* found = dynamic_cast<M*>(m.get())) return found;
    }
    return nullptr;
  }
  // The commands this server answers, in code order.
  std::vector<std::string_view> Commands() const { return context_.handlers.RegisteredNames(); }

 private:
  void AddModule(std::unique_ptr<ServerModule> module);

  ServerContext context_;
  ServerState state_;
  ModuleList modules_;
  std::unique_ptr<Lifecycle> lifecycle_;
};

// The whole server: every command family and module of this build. With a
// head given, the server drives it; without, the head is opened at start-up
// from the port device that KPX_PORT_DEVICE names.
std::unique_ptr<Server> BuildServer(VersionInfo version, std::unique_ptr<hw::Head> head = nullptr);

}  // namespace kpx::server
