#include "kpx/alignment/alignment_state.h"

#include "kpx/alignment/projector_vector_file.h"

namespace kpx::alignment {

void AlignmentState::LoadFromSettings(const config::AlignmentSection& finalAlignment,
                                      const std::string& alignId) {
  current = VectorFromSection(finalAlignment);
  finalRotation = projection::CalcRotationMatrix(current);
  session.setting = finalAlignment.setting;
  session.status = finalAlignment.status;
  session.name = alignId.empty() ? kNoAlignmentName : alignId;
}

}  // namespace kpx::alignment
