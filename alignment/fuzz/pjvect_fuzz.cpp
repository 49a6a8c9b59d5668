// Any bytes as Pjvect.dat, the start-up fallback of the alignment: the file
// is taken whole or not at all. A refusal leaves the section as it was; a
// vector taken holds finite values only, can be written again, and reads
// back as it was (to the twelve decimals of the file).
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>

#include "kpx/alignment/projector_vector_file.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/testsupport/fuzzing.h"

namespace {

using kpx::config::AlignmentSection;
using kpx::testsupport::FuzzCheck;

constexpr double AlignmentSection::*kReals[] = {
    &AlignmentSection::px,    &AlignmentSection::py,    &AlignmentSection::pz,
    &AlignmentSection::omega, &AlignmentSection::phi,   &AlignmentSection::kappa,
    &AlignmentSection::alpha, &AlignmentSection::beta,  &AlignmentSection::epsilon,
    &AlignmentSection::gamma, &AlignmentSection::rho,   &AlignmentSection::fy,
    &AlignmentSection::fz,    &AlignmentSection::rms,   &AlignmentSection::ind};

AlignmentSection Marked() {
  AlignmentSection s;
  for (auto field : kReals) s.*field = 0.125;
  s.result = 7, s.setting = 8, s.status = 9;
  s.alignVars = "vars", s.alignId = "id", s.dateTime = "then";
  return s;
}

bool Same(const AlignmentSection& a, const AlignmentSection& b) {
  for (auto field : kReals)
    if (a.*field != b.*field) return false;
  return a.result == b.result && a.setting == b.setting && a.status == b.status &&
         a.alignVars == b.alignVars && a.alignId == b.alignId && a.dateTime == b.dateTime;
}

// Twelve decimals, then as close as a double comes to the decimal text.
bool SameAfterFile(double a, double b) { return std::fabs(a - b) <= 5e-13 + std::fabs(a) * 1e-15; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kpx::alignment;
  kpx::testsupport::FuzzDataRoot();
  const std::string path = kpx::platform::NativePath(kpx::paths::GetFilePath(kpx::paths::kPjvect));
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  AlignmentSection read = Marked();
  if (ReadProjectorVectorFile(read) != 0) {
    FuzzCheck(Same(read, Marked()), "a refused file changed the section");
    return 0;
  }
  for (auto field : kReals) FuzzCheck(std::isfinite(read.*field), "a value that is not finite was taken");
  FuzzCheck(read.alignVars == "vars", "AlignVars, which the file does not hold, changed");

  FuzzCheck(WriteProjectorVectorFile(VectorFromSection(read)), "a vector taken cannot be written again");
  AlignmentSection again = Marked();
  FuzzCheck(ReadProjectorVectorFile(again) == 0, "a written vector is refused");
  for (auto field : kReals)
    FuzzCheck(SameAfterFile(read.*field, again.*field), "a value changed on the way through the file");
  FuzzCheck(again.result == read.result && again.setting == read.setting &&
                again.status == read.status,
            "an integer changed on the way through the file");
  FuzzCheck(again.alignId == (read.alignId.empty() ? kNoAlignmentName : read.alignId),
            "the alignment name changed on the way through the file");
  return 0;
}
