/*
 * Puts the command server together from modules and owns them until the end. BuildServer places
 * the head in the shared state, then adds the command families and the larger modules; each added
 * module registers its commands with the context before it is stored. Later modules receive the
 * projection service, the targets or the alignment state of earlier ones, so the order of the Add
 * calls is also the order of dependence, and the destructor goes through it backwards.
 */
#include "kpx/server/server.h"

#include <utility>

#include "kpx/server/alignment_commands.h"
#include "kpx/server/feature_commands.h"
#include "kpx/server/command_families.h"
#include "kpx/server/layer_commands.h"
#include "kpx/server/pointer_commands.h"
#include "kpx/server/positioning_commands.h"
#include "kpx/server/target_commands.h"

namespace kpx::server {

Server::Server(VersionInfo version) { state_.version = std::move(version); }

Server::~Server() {
  // The lifecycle was given a reference to modules_, so it goes before the list is emptied.
  lifecycle_.reset();
  // Later modules may hold on to earlier ones' services: end them first.
  while (!modules_.empty()) modules_.pop_back();
}

void Server::AddModule(std::unique_ptr<ServerModule> module) {
  // The commands are registered first because the pointer is null once it has been moved into the
  // list.
  context_.handlers.Register(module->Commands());
  modules_.push_back(std::move(module));
}

Lifecycle& Server::lifecycle(LifecycleOptions options) {
  // Only the first call uses its options; a later call returns the existing lifecycle and drops
  // what it was passed.
  if (!lifecycle_) {
    lifecycle_ = std::make_unique<Lifecycle>(context_, state_, modules_, std::move(options));
  }
  return *lifecycle_;
}

std::unique_ptr<Server> BuildServer(VersionInfo version, std::unique_ptr<hw::Head> head) {
  auto server = std::make_unique<Server>(std::move(version));
  ServerState& state = server->state();
  state.head = std::move(head);

  server->Add(CommandFamily(NothingCommands()));
  server->Add(CommandFamily(OwnershipCommands()));
  server->Add(CommandFamily(PrimitiveCommands(state)));
  server->Add(CommandFamily(GalvoCommands(state)));
  server->Add(CommandFamily(SystemCommands(state)));
  server->Add(CommandFamily(ParameterCommands(state)));
  server->Add(CommandFamily(FocusCommands(state)));
  server->Add(CommandFamily(CursorCommands(state)));
  ProjectionModule& projection = server->Add(std::make_unique<ProjectionModule>(state));
  server->Add(std::make_unique<LayerModule>(state, projection.service()));
  server->Add(std::make_unique<PointerModule>(state, projection.service()));
  TargetModule& targets = server->Add(std::make_unique<TargetModule>(state, projection.service()));
  AlignmentModule& alignment = server->Add(std::make_unique<AlignmentModule>(state, projection.service(), targets));
  server->Add(std::make_unique<PositioningModule>(state, projection.service(), targets, alignment.State()));
  FeatureModule& features = server->Add(std::make_unique<FeatureModule>(state, projection.service(), targets));
  features.AttachAlignmentState(&alignment.State());
  return server;
}

}  // namespace kpx::server
