// The laser pointer: a small cross that the server draws itself, point by
// point, on a thread of its own, where a client's mouse points on the tool
// (MOVE_TO_XYZ). Each new position rewrites the pattern; the running thread
// picks it up at its next pass.
//
// The pattern is eight quadratic ramps of 3 galvo steps out and back along
// each arm (364 steps on each side of the centre), with the last point held
// for half the galvo lag where the beam turns, so that the mirrors follow
// without overshoot.
//
// Sharing between the command thread and the pointer thread is all here:
//
// - the run, rebuild and busy flags and the point count are atomics, read by
//   both threads;
// - the pattern arrays are written by BuildPointerCross and read by the
//   thread only under patternMutex_: the thread copies the pattern at the
//   start of each pass, so a rebuild never writes under a pass that draws
//   (the rebuild flag then only tells the thread to end its pass early);
// - the thread itself (start, stop, the refusal after Close) is guarded by
//   threadMutex_, since the exit path may stop it from the signal thread
//   while the command thread is in a command.
//
// StopPointerThread waits until the thread has ended (it joins it), so no
// thread outlives a stop, and the destructor stops it too. The thread takes
// the head for each galvo move: stop it before holding a Head::Session, or
// the wait would never end.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "kpx/hw/head.h"

namespace kpx::server {

inline constexpr int kPointerCapacity = 4000;  // points of each pattern array
inline constexpr int kPointerArm = 364;        // galvo steps on each side of the centre
inline constexpr int kPointerRampStep = 3;     // galvo steps of the ramps' first step
inline constexpr int kPointerFieldEnd = 65535;

// Appends the ramp from `from` to `to` (galvo steps on one axis) to axis:
// steps growing by 3, 6, 9 ... and shrinking again towards the end, whose
// last two points are both `to`; a ramp shorter than 3 steps is `to` alone.
void BuildRamp(int from, int to, std::vector<uint16_t>& axis);

// Points the beam holds where it turns: half the galvo lag, fewer when the
// cross would not fit the pattern arrays (a lag of 1274 samples or more).
int PointerDwellCount(int galvoLag);

struct PointerPattern {
  std::vector<uint16_t> x, y;  // drawn in order, as many x as y
};

// The cross at (cx, cy) in galvo steps: its arms end at the field's edge.
PointerPattern MakePointerCross(int cx, int cy, int galvoLag);

class LaserPointer {
 public:
  LaserPointer() = default;
  ~LaserPointer() { StopPointerThread(); }
  LaserPointer(const LaserPointer&) = delete;
  LaserPointer& operator=(const LaserPointer&) = delete;

  // Rewrites the pattern around (cx, cy); a running thread draws it from its
  // next pass on.
  void BuildPointerCross(int cx, int cy, int galvoLag);

  // Starts the pointer display thread on head, after an earlier one has
  // ended. False, starting nothing, once Close has run.
  bool Start(hw::Head& head);
  // Clears the run and rebuild flags and waits until the thread has ended.
  void StopPointerThread();
  // The exit path: the thread ends and none starts any more.
  void Close();

  bool Running() const { return run_.load(); }
  bool Busy() const { return busy_.load(); }
  bool Rebuilding() const { return rebuild_.load(); }
  int PointCount() const { return count_.load(); }
  // Passes the thread has drawn to the end since it last started.
  int PassesDone() const { return passes_.load(); }
  // A copy of the pattern as the thread would draw it now.
  PointerPattern Pattern() const;

 private:
  void Run(hw::Head& head);
  void DrawPasses(hw::Head& head);

  mutable std::mutex patternMutex_;
  std::array<uint16_t, kPointerCapacity> x_{};
  std::array<uint16_t, kPointerCapacity> y_{};

  std::atomic<int> count_{0};
  std::atomic<bool> run_{false};
  std::atomic<bool> rebuild_{false};
  std::atomic<bool> busy_{false};
  std::atomic<int> passes_{0};

  std::mutex threadMutex_;
  std::thread thread_;
  bool closed_ = false;  // under threadMutex_
};

}  // namespace kpx::server
