// Any bytes as ClipData.dat, read by both of its readers: the clipping of a
// projection and the clip box of the secondary-target check. The first input
// byte picks the coordinate matrix the clipping turns the box by.
//
// The clipping takes a type 0 ... 3; a manual box of finite, ordered limits;
// for a shared job, whole entries of finite numbers numbered 1 ... n in
// order (at most 16), its own among them. The check's box has finite limits,
// and is closed on some side only when the clipping took the file as type 1.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>

#include "kpx/alignment/positioning.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/projection/clipping.h"
#include "kpx/testsupport/fuzzing.h"

namespace {

using kpx::testsupport::FuzzCheck;
namespace projection = kpx::projection;

bool Ordered(double low, double high) {
  return std::isfinite(low) && std::isfinite(high) && low <= high;
}

bool FiniteVector(const projection::ProjectorVector& v) {
  for (int i = 0; i < projection::kModelParameterCount; ++i)
    if (!std::isfinite(projection::ModelParameter(v, i))) return false;
  return true;
}

void CheckSharedJob(const projection::ClipData& d) {
  FuzzCheck(d.count >= 1 && d.count <= projection::kMaxClipProjectors &&
                static_cast<size_t>(d.count) == d.entries.size(),
            "a shared job whose entries do not match its count");
  FuzzCheck(d.own >= 0 && d.own < d.count, "the own projector is not among the entries");
  FuzzCheck(std::isfinite(d.cosLimit), "an incidence limit that is not finite");
  for (int i = 0; i < d.count; ++i) {
    const projection::ClipProjector& e = d.entries[static_cast<size_t>(i)];
    FuzzCheck(e.number == i, "entries not numbered 1 ... n in order");
    FuzzCheck(FiniteVector(e.vector), "an entry's vector value that is not finite");
  }
}

bool Open(const kpx::alignment::ClipBox& b) {
  const kpx::alignment::ClipBox open;
  return b.xmin == open.xmin && b.xmax == open.xmax && b.ymin == open.ymin &&
         b.ymax == open.ymax && b.zmin == open.zmin && b.zmax == open.zmax;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kpx::testsupport::FuzzDataRoot();
  if (size == 0) return 0;
  const projection::CoordinateMatrix t =
      projection::CandidateRotation(data[0] % projection::kCandidateRotationCount);
  const std::string& path = kpx::paths::GetFilePath(kpx::paths::kClipData);
  std::ofstream(kpx::platform::NativePath(path), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));

  projection::ClipData clip;
  projection::ClipBox box;
  const int type = projection::ReadClipData(path, t, clip, box);
  FuzzCheck(type >= projection::kClipNone && type <= projection::kClipNormal && type == clip.type,
            "a clip type outside 0 ... 3");
  if (type == projection::kClipManual) {
    FuzzCheck(Ordered(box.xmin, box.xmax) && Ordered(box.ymin, box.ymax) &&
                  Ordered(box.zmin, box.zmax),
              "a manual box whose limits are not finite and ordered");
  }
  if (type == projection::kClipGalvoAngle || type == projection::kClipNormal) CheckSharedJob(clip);

  const kpx::alignment::ClipBox check = kpx::alignment::ReadClipBox();
  FuzzCheck(std::isfinite(check.xmin) && std::isfinite(check.xmax) && std::isfinite(check.ymin) &&
                std::isfinite(check.ymax) && std::isfinite(check.zmin) && std::isfinite(check.zmax),
            "a check box limit that is not finite");
  FuzzCheck(type == projection::kClipManual || Open(check),
            "the check closed a box the clipping did not take as manual");
  return 0;
}
