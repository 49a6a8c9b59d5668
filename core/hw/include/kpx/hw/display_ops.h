// The display sequences every program runs on a head: stopping and resuming
// the controller's display, zoom, parking the galvos, the laser enable, the
// photodetector's idle configuration, the display-list transfer with its
// caller sequence, emptying the controller's list, bringing back a
// controller that dropped a handshake, and the galvo-rate measurement.
//
// Each takes the head and the values it needs, so the server, the service
// console and the testbed run the same sequences; each holds the head for
// its whole sequence, so another thread's request never lands in between.
#pragma once

#include <cstdint>
#include <span>

#include "kpx/hw/head.h"

namespace kpx::hw {

// A data word, then the command code that takes it, with no other thread's
// request in between.
void SendCommandWithData(Head& head, uint8_t code, uint16_t data);
// Data word 0, code 4: the controller stops drawing.
void StopDisplay(Head& head);
// Code 5: the controller draws again what it held.
void ResumeDisplay(Head& head);
// Data word ratio (0 switches zoom off), code 7.
void SetZoom(Head& head, uint16_t ratio);
// Both galvos to the field centre.
void ParkGalvos(Head& head);
// The last commanded galvo position, parking first when no direct move
// happened since the last display command.
GalvoPoint CurrentGalvoPosition(Head& head);
// The laser enable line (port 4, bit 2).
void SetLaser(Head& head, bool on);
// PMT off, photodiode gain at the given scale.
void PhotodetectorIdle(Head& head, int photodiodeScale);

// The caller sequence of a display-list transfer: acknowledge power-up,
// zero data word, begin the download (its result does not stop the
// transfer), download. Returns the download result.
int SendDisplayList(Head& head, std::span<const uint16_t> words);
// Sends the empty display list (header words only, all zero), then stops.
void ClearEmbeddedProjectionList(Head& head);

// After a layer handshake the controller did not complete: stop, end the
// session twice, acknowledge power-up twice and stop again, with the
// pauses the controller needs between them.
void RecoverController(Head& head);

// Galvo moves per millisecond over `moves` moves to the centre; the
// projection timing and the target display scale their move counts by it.
double MeasureGalvoRate(Head& head, int moves);

}  // namespace kpx::hw
