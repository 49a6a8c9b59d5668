// The alignment module: the alignment state (session, projector vectors,
// initial targets) and the commands that run the alignments over the target
// module's target set.
//
//   ALIGN_START              a session: setting, name, targets invalidated
//   ALIGN_STOP               the session ended
//   ALIGN_INQUIRE            setting, status and name
//   ALIGN_GET_ALIGNMENT      the current projector vector
//   ALIGN_GET_COORMATRIX     the coordinate matrix of Coormatrix.dat
//   ALIGN_OVERRIDE           the last computed vector made current
//   ALIGN_CALC_INITIAL       the mounting and a first vector from four targets
//   ALIGN_CALC_FINAL,
//   ALIGN_CALC_CALIBRATION   the final alignment (settings 1 and 2)
//   GET_SYSTEM_ORIENTATION   the pose as a position and a matrix
//   SET_SYSTEM_ORIENTATION   a pose imposed as a position and a matrix
//
// (ALIGN_SETUP and ALIGN_USE_ALIGN do nothing and belong to the family of
// such commands.) Every command that installs a vector installs it into the
// projection service's working alignment and ends the background creation,
// since every display list was made with the old one.
#pragma once

#include "kpx/alignment/alignment_context.h"
#include "kpx/alignment/alignment_state.h"
#include "kpx/alignment/fitter.h"
#include "kpx/server/module.h"
#include "kpx/server/projection_service.h"
#include "kpx/server/server_state.h"
#include "kpx/server/target_commands.h"

namespace kpx::server {

// Answers of the system orientation commands.
inline constexpr const char* kRealignedText = "SetSystemAlignment -- System realigned.";
inline constexpr const char* kCannotAlignText = "SetSystemAlignment -- Error: can't align to the matrix sent.";

class AlignmentModule : public ServerModule {
 public:
  AlignmentModule(ServerState& state, ProjectionService& projection, TargetModule& targets);

  alignment::AlignmentState& State() { return state_; }

  CommandTable Commands() override;
  // Reset: a fresh state. Settings read: the session and the current vector
  // as the working alignment's section holds them.
  bool Start(StartupStep step) override;
  // Pjvect.dat, when Projector.ini has lost the working alignment.
  int ReadProjectorVectorFile(config::AlignmentSection& section) override;

 private:
  alignment::AlignmentContext Context();
  // v becomes the vector projection draws with.
  void Install(const projection::ProjectorVector& v);

  void Start(CommandRecord& command);
  void Stop();
  void Inquire(CommandRecord& response);
  void GetAlignment(CommandRecord& response);
  void GetCoordinateMatrix(CommandRecord& response);
  void Override(CommandRecord& response);
  void CalcInitial(CommandRecord& command, CommandRecord& response);
  void CalcFinal(CommandRecord& command, CommandRecord& response);
  void CalcCalibration(CommandRecord& response);
  void CalcExtended(CommandRecord& command, CommandRecord& response);
  void GetSystemOrientation(CommandRecord& response);
  void SetSystemOrientation(CommandRecord& command, CommandRecord& response);

  ServerState& server_;
  ProjectionService& projection_;
  TargetModule& targets_;
  alignment::AlignmentState state_;
  alignment::Fitter fitter_;
};

}  // namespace kpx::server
