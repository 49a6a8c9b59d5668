// PROJECTION_APPEND: the layers of the job selected into DisplayList.dat.
#include <string>

#include "kpx/log/log.h"
#include "kpx/projection/layers.h"
#include "kpx/server/protocol.h"
#include "layer_support.h"

namespace kpx::server {
namespace {

constexpr const char* kSelectedListFormat = ": %s";

// Works on its own copy and strips the whole run of trailing CR and LF, so a list ending in "\r\n"
// loses both characters.
std::string WithoutLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

void SelectLayers(LayerServices& layers, CommandRecord& command) {
  std::string first, list;
  command.NextArgumentLine(first);  // read, not used
  ProjectionService& projection = layers.projection;
  // StartCreation is called before the list is even read, so it has happened also when the return
  // below is taken.
  projection.creation().StartCreation([&projection] { return projection.CreationSnapshot(); });
  command.NextArgumentLine(list);
  const projection::LayerSelection s = projection::SelectLayers(list, layers.state.hostName);
  // Without the index the clip parameter and the current layer keep their earlier values.
  if (!s.indexOpened) return;
  layers.clipParameter = s.clipParameter;
  projection.SetClipParameter(s.clipParameter);
  // The list loses its line end so that the detail stays inside one log line.
  if (log::Settings().outputDetail > 2)
    log::Log(2, false, "%s ",
             FormatText(kSelectedListFormat, WithoutLineEnd(list).c_str()).c_str());
  projection.creation().SetCurrentLayer(s.lastLayer);
}

}  // namespace kpx::server
