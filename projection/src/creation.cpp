/*
 * Builds the display list files of a job's top layers on a background thread, and builds a single
 * one on demand for a caller that needs it now. A run loads the layer index into tables and then
 * works through the top layers one by one. A run holds mutex_ from start to end except while it
 * pauses; tableMutex_ guards the layer tables and is taken after mutex_, not before it. A run
 * stops when terminate_ is set or when generation_ has moved past the number it was started with.
 */
#include "kpx/projection/creation.h"

#include <sched.h>
#include <pthread.h>

#include <cstdio>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/clock.h"
#include "kpx/platform/fs.h"
#include "kpx/projection/chain.h"
#include "kpx/projection/chain_model_active.h"
#include "kpx/projection/clipping.h"

namespace kpx::projection {
namespace {

bool Verbose() { return log::Settings().outputLevel > 2; }

void LogVerbose(const char* text) {
  if (Verbose()) log::Log(2, true, "%s", text);
}

std::string StemPath(int top, const char* format) {
  char buffer[1024];
  std::snprintf(buffer, sizeof buffer, format, paths::GetFilePath(paths::kProjStem).c_str(),
                kTopLayerFileBase + top);
  return buffer;
}

}  // namespace

DisplayListPaths TopLayerPaths(int top) {
  return {StemPath(top, kTopLayerDatFormat), StemPath(top, kTopLayerTxtFormat)};
}

// Both states are held by shared_ptr, so copies of the returned function work on the same buffers
// and calls must not overlap. CreateTopLayer calls it with mutex_ held, which keeps them apart.
TopLayerBuilder DirectChainBuilder() {
  auto chain = std::make_shared<ChainState>();
  auto clip = std::make_shared<ClipState>();
  return [chain, clip](int, CadPointTable& points, int count, const DisplayListPaths& out,
                       CreationEnv& env) {
    const ModelSettings modelSettings{env.settings.systemType, env.settings.uom};
    ActiveChainModel model(env.alignment, modelSettings);
    ChainEnv chainEnv{env.settings, env.linearity, model};
    // Records 0 to count are copied, count + 1 in all, so with count 3 the table must hold at
    // least four.
    std::copy(points.records.begin(), points.records.begin() + count + 1,
              chain->cad.records.begin());
    chain->cad.count = count;
    ChainRun run(chainEnv, *chain);
    run.paths = out;
    run.sourceName = paths::GetFilePath(paths::kLumenarPoints);
    run.clip = MakeClipPointsFn(
        {modelSettings, env.turn, env.clipParameter, ClipOutput::kProjectionData}, *clip);
    run.noPairWhenNothingReadBack = true;
    BuildDirectChain(count, run);
  };
}

void LowerThreadPriority() {
  sched_param param{};
  pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);  // best effort
}

void RestoreThreadPriority() {
  sched_param param{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);  // best effort
}

Creation::Creation(TopLayerBuilder builder) : builder_(std::move(builder)) {}

// The new generation also stops a run that clears terminate_ in its own reset. The join comes last
// because the threads use this object.
Creation::~Creation() {
  terminate_ = true;
  generation_.fetch_add(1);
  JoinThreads();
}

void Creation::JoinThreads() {
  // The list is emptied under the lock but joined outside it, so ThreadCount need not wait for a
  // run to end.
  std::vector<Worker> threads;
  {
    std::lock_guard<std::mutex> guard(threadsMutex_);
    threads.swap(threads_);
  }
  for (Worker& w : threads) w.thread.join();
}

// The current layer belongs to the command thread, which sets it right
// after starting a run; the run's own reset leaves it.
void Creation::ResetLocked(bool keepCurrentLayer) {
  {
    std::lock_guard<std::mutex> guard(tableMutex_);
    layers_.clear();
    tops_.clear();
    buildOrder_.clear();
  }
  if (points_) points_->Clear();
  if (!keepCurrentLayer) currentLayer_ = 0;
  running_ = false;
  pauseRequest_ = false;
  terminate_ = false;
  allCreated_ = false;
  platform::DeleteMatchingFiles(paths::GetFilePath(paths::kProjectionDataDir), "*.*");
}

void Creation::ResetCreation() { ResetLocked(); }

// A wait of kLockWaitMs is polled rather than a timed lock, which the
// thread sanitizer does not follow.
void Creation::LockCreation() {
  // The first two tries ask nothing of the creator. Only then is pauseRequest_ set, which makes
  // CreateRange release mutex_ between two top layers; each further round sets it again, as
  // another UnlockCreation may have cleared it.
  for (;;) {
    if (mutex_.try_lock()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(kLockWaitMs));
    if (mutex_.try_lock()) return;
    pauseRequest_ = true;
    platform::SleepMs(kLockPauseMs);
  }
}

void Creation::UnlockCreation() {
  // Cleared while the lock is still held; left set, it would make the creator pause again before
  // its next top layer.
  pauseRequest_ = false;
  mutex_.unlock();
}

void Creation::TerminateCreation() {
  LockCreation();
  // With mutex_ held here, running_ means that the run is in its pause in CreateRange. It sees
  // terminate_ when it wakes; without a run, the reset is done here.
  if (running_) {
    terminate_ = true;
  } else {
    ResetLocked();
  }
  UnlockCreation();
}

void Creation::StartCreation(const std::function<CreationEnv()>& env) {
  // JobFilesChanged stands first because it also renews the snapshots, and must do so even when
  // nothing is built yet.
  if (!JobFilesChanged() && (allCreated_ || running_)) return;
  auto snapshot = std::make_shared<CreationEnv>(env());
  lastEnv_ = snapshot;
  // A thread still at work on the previous job stops at its next look.
  const uint64_t generation = generation_.fetch_add(1) + 1;
  std::lock_guard<std::mutex> guard(threadsMutex_);
  ReapFinishedThreads();
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back({std::thread([this, generation, snapshot, done] {
                        Run(generation, snapshot);
                        done->store(true);
                      }),
                      done});
}

// A server starts a run per job over a whole shift: threads that are through
// are joined here, so they do not pile up until the server ends.
void Creation::ReapFinishedThreads() {
  // The join must come before the erase, since destroying a joinable std::thread ends the program.
  // The done flag is set as the thread's last step, so the join is brief.
  std::erase_if(threads_, [](Worker& w) {
    if (!w.done->load()) return false;
    w.thread.join();
    return true;
  });
}

size_t Creation::ThreadCount() const {
  std::lock_guard<std::mutex> guard(threadsMutex_);
  return threads_.size();
}

bool Creation::Stopped(uint64_t generation) const {
  return terminate_ || generation != generation_.load();
}

int Creation::TopLayerCount() const {
  std::lock_guard<std::mutex> guard(tableMutex_);
  return static_cast<int>(tops_.size());
}

std::vector<int> Creation::BuildOrder() const {
  std::lock_guard<std::mutex> guard(tableMutex_);
  return buildOrder_;
}

void Creation::Run(uint64_t generation, std::shared_ptr<CreationEnv> env) {
  mutex_.lock();
  if (generation != generation_.load()) {  // a newer start took over before this one began
    mutex_.unlock();
    return;
  }
  LogVerbose(kStartedText);
  // The reset clears running_ and terminate_, so it has to come before running_ is set.
  ResetLocked(true);
  running_ = true;
  platform::CreateDirectories(paths::GetFilePath(paths::kProjectionDataDir));
  LayerTable table = LoadLayerIndex(paths::GetFilePath(paths::kLumenarPointsIndex), env->hostName);
  std::vector<TopLayerRecord> tops = BuildTopLayers(table.layers);
  const int layerCount = static_cast<int>(table.layers.size());
  if (currentLayer_ < 0 || currentLayer_ >= layerCount) currentLayer_ = 0;
  WriteLayerListing(paths::GetFilePath(paths::kDebugCPD), table.layers, tops);
  {
    std::lock_guard<std::mutex> guard(tableMutex_);
    layers_ = std::move(table.layers);
    tops_ = std::move(tops);
  }
  if (Stopped(generation)) {
    // A superseded run leaves the state alone; the newer one does its own reset once it has
    // mutex_.
    if (generation == generation_.load()) ResetLocked();
  } else {
    LowerThreadPriority();
    CreateAllProjections(generation, *env);
    RestoreThreadPriority();
  }
  running_ = false;
  LogVerbose(kCompletedText);
  mutex_.unlock();
}

// Scans forward from layerIndex to the first layer of level 1 and returns its numbers counted from
// 1: topNumber 2 with firstLayer 7 gives {3, 8}. Without such a layer the default Found comes
// back.
Creation::Found Creation::FindTopLayer(int layerIndex, bool create) {
  Found found;
  {
    std::lock_guard<std::mutex> guard(tableMutex_);
    for (int i = std::max(layerIndex, 0); i < static_cast<int>(layers_.size()); ++i) {
      if (layers_[static_cast<size_t>(i)].level != 1) continue;
      const int top = layers_[static_cast<size_t>(i)].topNumber;
      found = {top + 1, tops_[static_cast<size_t>(top)].firstLayer + 1};
      if (tops_[static_cast<size_t>(top)].created || !create) return found;
      break;
    }
  }
  if (found.top < 0 || !lastEnv_) return found;
  // tableMutex_ is released by now: the creator takes it while holding mutex_, so waiting for
  // mutex_ with it held would leave both stuck. The created flag is read again below because the
  // run may have built this top layer during the wait.
  LockCreation();
  bool created;
  {
    std::lock_guard<std::mutex> guard(tableMutex_);
    created = found.top - 1 < static_cast<int>(tops_.size()) &&
              tops_[static_cast<size_t>(found.top - 1)].created;
  }
  if (!created) CreateTopLayer(found.top - 1, *lastEnv_);
  UnlockCreation();
  return found;
}

void Creation::CreateAllProjections(uint64_t generation, CreationEnv& env) {
  const int count = TopLayerCount();
  // Building begins at the first top layer at or after currentLayer_ and then wraps round: with
  // five top layers and s = 3 the order is 3, 4, 0, 1, 2.
  int s = 0;
  {
    std::lock_guard<std::mutex> guard(tableMutex_);
    for (int i = currentLayer_; i < static_cast<int>(layers_.size()); ++i)
      if (layers_[static_cast<size_t>(i)].level == 1) {
        s = layers_[static_cast<size_t>(i)].topNumber;
        break;
      }
  }
  if (Verbose()) log::Log(2, true, kCreateAllFormat, count);
  if (!CreateRange(s, count, generation, env, false)) return;
  if (Verbose()) log::Log(2, true, kFromToFormat, 0, s - 1);
  if (s > 0) {
    if (Verbose()) log::Log(2, true, kStartingAtFormat, 0);
    if (!CreateRange(0, s, generation, env, true)) return;
  }
  if (Verbose()) log::Log(2, true, kAllDoneFormat, count);
  allCreated_ = true;
}

// False when creation stopped.
bool Creation::CreateRange(int from, int to, uint64_t generation, CreationEnv& env, bool second) {
  for (int top = from; top < to; ++top) {
    if (Stopped(generation)) {
      log::Log(0, true, "%s", second ? kXTerminateText : kSingleTerminateText);
      return false;
    }
    if (pauseRequest_) {
      LogVerbose(second ? kXPausingText : kSinglePausingText);
      mutex_.unlock();
      platform::SleepMs(kCreatorPauseMs);
      mutex_.lock();
      LogVerbose(second ? kXPauseDoneText : kSinglePauseDoneText);
      if (Stopped(generation)) {  // the job or the alignment changed meanwhile
        log::Log(0, true, "%s", second ? kXTerminateText : kSingleTerminateText);
        return false;
      }
    }
    CreateTopLayer(top, env);
    platform::SleepMs(kBetweenTopLayersMs);
    if (Stopped(generation)) {
      if (generation == generation_.load()) ResetLocked();
      return false;
    }
  }
  return true;
}

void Creation::CreateTopLayer(int top, CreationEnv& env) {
  if (!points_) points_ = std::make_unique<CadPointTable>();
  CadPointTable& points = *points_;
  points.Clear();
  std::vector<LayerRecord> members;
  TopLayerRecord record;
  {
    std::lock_guard<std::mutex> guard(tableMutex_);
    if (top < 0 || top >= static_cast<int>(tops_.size())) return;
    record = tops_[static_cast<size_t>(top)];
    // Members run up to the next layer of level 1: levels 1, 2, 2, 1 from layer 0 give layers 0 to
    // 2. They are copied so that their points can be read without holding tableMutex_.
    for (size_t i = static_cast<size_t>(record.firstLayer); i < layers_.size(); ++i) {
      if (i != static_cast<size_t>(record.firstLayer) && layers_[i].level == 1) break;
      members.push_back(layers_[i]);
    }
  }
  const DisplayListPaths out = TopLayerPaths(top);
  int count = 0;
  if (record.firstLine != kNoLine || record.lastLine != kNoLine) {
    int layer = record.firstLayer;
    for (const LayerRecord& l : members) {
      if (LayerUsed(l, env.hostName))
        count = ReadLayerPoints(layer, l.firstLine, l.lastLine, count, env.turn, points);
      // Skipped layers count too, so that layer stays the index in the layer table.
      ++layer;
    }
  }
  if (count == 0) {
    WriteEmptyDisplayList(out);
  } else {
    builder_(top, points, count, out, env);
  }
  std::lock_guard<std::mutex> guard(tableMutex_);
  if (top < static_cast<int>(tops_.size())) tops_[static_cast<size_t>(top)].created = true;
  buildOrder_.push_back(top);
}

}  // namespace kpx::projection
