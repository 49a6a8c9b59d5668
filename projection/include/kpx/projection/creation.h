// Background creation of the layer display lists: one display-list pair per
// top layer (Proj-2000.dat/.txt, Proj-2001.dat/.txt, ... in the
// PROJECTIONDATA directory), built on a thread of the lowest priority while
// the command thread keeps answering.
//
// The creation lock is an ordinary mutex with a pause protocol: the thread
// holds it for its whole run and looks at the pause request and at
// terminate only between top layers; a command takes it with LockCreation,
// which raises the pause request, so it waits at most for the top layer in
// progress. The thread builds with a snapshot of the settings, linearity
// tables and alignment taken on the command thread when it was started, and
// with chain tables of its own, so it shares nothing with the commands but
// the state in this object.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kpx/config/linearity.h"
#include "kpx/config/settings.h"
#include "kpx/projection/cad_points.h"
#include "kpx/projection/display_list.h"
#include "kpx/projection/layers.h"
#include "kpx/projection/projector_model.h"

namespace kpx::projection {

// What a creation run builds with, copied when it is started.
struct CreationEnv {
  config::Settings settings;
  config::LinearityTables linearity;
  ActiveAlignment alignment;
  CoordinateMatrix turn;  // the coordinate matrix the layer points are turned by
  std::string hostName;
  int clipParameter = 0;  // of the job's point file
};

// Builds one top layer's points (already turned) into the pair at paths.
using TopLayerBuilder = std::function<void(int top, CadPointTable& points, int count,
                                           const DisplayListPaths& paths, CreationEnv& env)>;

// The stock builder: the direct chain, clipped into the PROJECTIONDATA
// directory, with chain and clip tables of the builder's own.
TopLayerBuilder DirectChainBuilder();

inline constexpr int kTopLayerFileBase = 2000;
inline constexpr const char* kTopLayerDatFormat = "%s-%d.dat";
inline constexpr const char* kTopLayerTxtFormat = "%s-%d.txt";
DisplayListPaths TopLayerPaths(int top);

// The snapshots JobFilesChanged compares the job files with.
inline constexpr const char* kClipDataSnapshot = "ClipData.infp";
inline constexpr const char* kIndexSnapshot = "LumenarPointsIndex.infi";
inline constexpr const char* kPointsSnapshot = "LumenarPoints.infp";

inline constexpr const char* kStartedText = "LOG: Projection Create: Started\n";
inline constexpr const char* kCompletedText = "LOG: Projection Create: Completed\n";
inline constexpr const char* kCreateAllFormat = "Projection: CreateAllProjections - %d Top layers\n";
inline constexpr const char* kSingleTerminateText = "LOG: Projection: CreateSingle - Terminate\n";
inline constexpr const char* kSinglePausingText = "LOG: Projection: CreateSingle - Pausing\n";
inline constexpr const char* kSinglePauseDoneText = "LOG: Projection: CreateSingle - Pause Done\n";
inline constexpr const char* kFromToFormat = "LOG: Projection: CreateSingleX - From %d to %d\n";
inline constexpr const char* kStartingAtFormat = "LOG: Projection: CreateSingleX - Starting at #%d\n";
inline constexpr const char* kXPausingText = "LOG: Projection: CreateSingleX - Pausing\n";
inline constexpr const char* kXPauseDoneText = "LOG: Projection: CreateSingleX - Pause Done\n";
inline constexpr const char* kXTerminateText = "LOG: Projection: CreateSingleX - Terminate\n";
inline constexpr const char* kAllDoneFormat =
    "LOG: Projection: CreateAllProjections - Done - %d Created\n";

inline constexpr uint32_t kLockWaitMs = 10;
inline constexpr uint32_t kLockPauseMs = 100;
inline constexpr uint32_t kCreatorPauseMs = 1000;
inline constexpr uint32_t kBetweenTopLayersMs = 10;

class Creation {
 public:
  explicit Creation(TopLayerBuilder builder = DirectChainBuilder());
  ~Creation();  // terminates a running thread and waits for every thread
  Creation(const Creation&) = delete;
  Creation& operator=(const Creation&) = delete;

  // Clears the flags, tables and current layer and deletes every file of the
  // PROJECTIONDATA directory. Call it with the lock held, or before any
  // thread was started.
  void ResetCreation();

  void LockCreation();
  void UnlockCreation();
  // Stops a running thread at its next look, or resets when none runs.
  void TerminateCreation();
  // True when a job file differs from its snapshot; the snapshots are then
  // brought up to date.
  bool JobFilesChanged();
  // Starts a thread when the job changed or creation is neither complete
  // nor running. env is taken only when a thread starts.
  void StartCreation(const std::function<CreationEnv()>& env);

  // (top number + 1, first layer + 1) of the first level-1 layer at or after
  // layerIndex, or (-1, -1). With create, a top layer not built yet is built
  // now under the lock.
  struct Found {
    int top = -1;
    int firstLayer = -1;
  };
  Found FindTopLayer(int layerIndex, bool create);

  int16_t CurrentLayer() const { return currentLayer_.load(); }
  void SetCurrentLayer(int layer) { currentLayer_.store(static_cast<int16_t>(layer)); }
  bool Running() const { return running_.load(); }
  bool AllCreated() const { return allCreated_.load(); }
  bool PauseRequested() const { return pauseRequest_.load(); }
  int TopLayerCount() const;
  std::vector<int> BuildOrder() const;  // top numbers in the order they were built
  // Waits until no thread is left (tests and the exit path).
  void JoinThreads();
  // Threads started and not yet joined; the finished ones are joined when
  // the next run starts.
  size_t ThreadCount() const;

 private:
  void Run(uint64_t generation, std::shared_ptr<CreationEnv> env);
  void CreateAllProjections(uint64_t generation, CreationEnv& env);
  bool CreateRange(int from, int to, uint64_t generation, CreationEnv& env, bool second);
  void CreateTopLayer(int top, CreationEnv& env);
  bool Stopped(uint64_t generation) const;
  void ResetLocked(bool keepCurrentLayer = false);

  TopLayerBuilder builder_;
  std::mutex mutex_;               // the creation lock
  mutable std::mutex tableMutex_;  // tables, for readers that do not hold the lock
  std::vector<LayerRecord> layers_;
  std::vector<TopLayerRecord> tops_;
  std::vector<int> buildOrder_;
  std::unique_ptr<CadPointTable> points_;
  std::atomic<int16_t> currentLayer_{0};
  std::atomic<bool> running_{false};
  std::atomic<bool> pauseRequest_{false};
  std::atomic<bool> terminate_{false};
  std::atomic<bool> allCreated_{false};
  std::atomic<uint64_t> generation_{0};
  std::shared_ptr<CreationEnv> lastEnv_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void ReapFinishedThreads();  // with threadsMutex_ held

  mutable std::mutex threadsMutex_;
  std::vector<Worker> threads_;
};

// The creation thread's priority: the lowest while it builds.
void LowerThreadPriority();
void RestoreThreadPriority();

}  // namespace kpx::projection
