// Scene text from outside: any bytes give a scene or a SceneError, nothing else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kpx/headsim/scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    kpx::headsim::ParseScene(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const kpx::headsim::SceneError&) {
  }
  return 0;
}
