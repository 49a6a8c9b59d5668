/*
 * Wraps a ready command table in a module of its own, so that commands without a module class can
 * be used as a ServerModule.
 */
#include "kpx/server/command_families.h"

#include <utility>

namespace kpx::server {
namespace {

class FamilyModule : public ServerModule {
 public:
  explicit FamilyModule(CommandTable table) : table_(std::move(table)) {}
  CommandTable Commands() override { return table_; }

 private:
  CommandTable table_;
};

}  // namespace

std::unique_ptr<ServerModule> CommandFamily(CommandTable table) {
  return std::make_unique<FamilyModule>(std::move(table));
}

}  // namespace kpx::server
