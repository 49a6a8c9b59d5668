// Starting and ending the image-analysis library around a program's life.
// The library needs no runtime of its own; starting it pins the image work to
// the calling thread (an analysis runs between two rasters on the command
// thread, and a pool of workers would only compete with the next raster) and
// checks on a small drawn image that an analysis finds what was drawn.
#pragma once

namespace kpx::featureproc {

// The image runtime: true when it can be used.
bool InitializeApplication();
// The library itself: true when its self-check found the drawn dot.
bool Initialize();
// Loads what the first analysis would otherwise load (nothing is deferred).
void PreloadUserLib();
void Terminate();
void TerminateApplication();

}  // namespace kpx::featureproc
