/*
 * Builds the head's everyday operations from the controller, port and photodetector calls.
 * Operations made of several requests hold a Session throughout, so no other thread can change the
 * data word or the strobe between steps. Sessions nest, which lets these functions call each other
 * while holding one.
 */
#include "kpx/hw/display_ops.h"

#include <array>

#include "kpx/hw/display_list.h"
#include "kpx/platform/clock.h"

namespace kpx::hw {
namespace {

constexpr uint32_t kRecoverySessionGapMs = 50;
constexpr uint32_t kRecoveryPowerUpGapMs = 250;
constexpr uint32_t kRecoverySettleMs = 100;

}  // namespace

// The data goes first because the controller takes the word when the command is strobed, and
// SendEcCommand zeroes the data ports once it is acknowledged.
void SendCommandWithData(Head& head, uint8_t code, uint16_t data) {
  const Head::Session session(head);
  head.controller().WriteEcData(data);
  head.controller().SendEcCommand(code);
}

void StopDisplay(Head& head) { SendCommandWithData(head, kEcStop, 0); }

void ResumeDisplay(Head& head) { head.controller().SendEcCommand(kEcResume); }

void SetZoom(Head& head, uint16_t ratio) { SendCommandWithData(head, kEcZoom, ratio); }

void ParkGalvos(Head& head) { head.ports().MoveGalvos(kGalvoCentre, kGalvoCentre); }

GalvoPoint CurrentGalvoPosition(Head& head) {
  const Head::Session session(head);
  // Without a commanded position the galvos are moved to the centre first, so the query can itself
  // cause a move.
  if (!head.ports().HasPosition()) ParkGalvos(head);
  return head.ports().LastPosition();
}

void SetLaser(Head& head, bool on) { head.ports().SetPortBit(kPortLaserCtl, kBitLaserEnable, on); }

void PhotodetectorIdle(Head& head, int photodiodeScale) {
  const Head::Session session(head);
  head.photodetector().SetPmtEnable(false);
  head.photodetector().SetPhotodiodeGain(photodiodeScale);
}

int SendDisplayList(Head& head, std::span<const uint16_t> words) {
  const Head::Session session(head);
  Controller& controller = head.controller();
  controller.AcknowledgeEcPowerUp();
  controller.WriteEcData(0);
  controller.BeginDisplayListDownload();
  return controller.DownloadDisplayList(words);
}

void ClearEmbeddedProjectionList(Head& head) {
  // Five zero words mean zero projection and text records, so only the header and the closing
  // exchange are sent.
  static constexpr std::array<uint16_t, kDisplayHeaderWords> kEmptyList{};
  const Head::Session session(head);
  Controller& controller = head.controller();
  controller.AcknowledgeEcPowerUp();
  controller.BeginDisplayListDownload();
  controller.DownloadDisplayList(kEmptyList);
  StopDisplay(head);
}

// Two session ends, then two power-up acknowledgements, framed by stops. The acknowledgement sends
// a command only while the status reads power-up. The pauses alone add up to 550 ms, during which
// other threads wait for the head.
void RecoverController(Head& head) {
  const Head::Session session(head);
  Controller& c = head.controller();
  StopDisplay(head);
  platform::SleepMs(kRecoverySessionGapMs);
  c.EndEcSession();
  platform::SleepMs(kRecoverySessionGapMs);
  c.EndEcSession();
  platform::SleepMs(kRecoveryPowerUpGapMs);
  c.AcknowledgeEcPowerUp();
  platform::SleepMs(kRecoverySessionGapMs);
  c.AcknowledgeEcPowerUp();
  platform::SleepMs(kRecoverySessionGapMs);
  StopDisplay(head);
  platform::SleepMs(kRecoverySettleMs);
}

double MeasureGalvoRate(Head& head, int moves) {
  Ports& ports = head.ports();
  const uint64_t start = platform::TickCountUs();
  for (int i = 0; i < moves; ++i) ports.MoveGalvos(kGalvoCentre, kGalvoCentre);
  const uint64_t elapsedUs = platform::TickCountUs() - start;
  // Moves per millisecond: 500 moves in 20000 us give 500 * 1000 / 20000 = 25. A zero elapsed time
  // counts as 1 us to avoid dividing by zero.
  return moves * 1000.0 / static_cast<double>(elapsedUs == 0 ? 1 : elapsedUs);
}

}  // namespace kpx::hw
