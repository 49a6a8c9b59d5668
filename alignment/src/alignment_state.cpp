/*
 * Restores the alignment state from a stored section. The rotation matrix is derived from current,
 * so the vector has to be loaded first.
 */
#include "kpx/alignment/alignment_state.h"

#include "kpx/alignment/projector_vector_file.h"

namespace kpx::alignment {

void AlignmentState::LoadFromSettings(const config::AlignmentSection& finalAlignment) {
  current = VectorFromSection(finalAlignment);
  finalRotation = projection::CalcRotationMatrix(current);
  session.setting = finalAlignment.setting;
  session.status = finalAlignment.status;
  session.name = finalAlignment.alignId.empty() ? kNoAlignmentName : finalAlignment.alignId;
}

}  // namespace kpx::alignment
