/*
 * Loads what an alignment starts from, namely the factory vector, the start orientation and the
 * coordinate matrix, through the shared settings and path table.
 */
#include "kpx/alignment/alignment_context.h"

#include "kpx/alignment/acceptance.h"
#include "kpx/alignment/projector_vector_file.h"
#include "kpx/paths/path_table.h"

namespace kpx::alignment {

projection::ProjectorVector AlignmentContext::FactoryVector() {
  config::AlignmentSection section = settings.factoryCalibration;
  config::ReadSettingsGroup(config::SettingsGroup::kFactoryCalibration,
                            paths::GetFilePath(paths::kFactoryCalibration), section, settings);
  projection::ProjectorVector v = VectorFromSection(section);
  // The file holds inches.
  if (Metric()) {
    // Only the lengths fy and fz are converted here. X, Y and Z stay as read, and CandidateSearch
    // replaces them before it fits.
    v.fy *= kMillimetresPerInch;
    v.fz *= kMillimetresPerInch;
  }
  return v;
}

void AlignmentContext::ReadStartOrientation() {
  config::ReadSettingsGroup(config::SettingsGroup::kOrientation,
                            paths::GetFilePath(paths::kKpxSysIni), settings);
}

void AlignmentContext::ReadCoordinates() { projection::ReadCoordinateMatrix(coordinates); }

}  // namespace kpx::alignment
