// A small layered job in a fresh KPX_ROOT: the point file holds two point
// lines per layer, the index names the layers' levels and projectors.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/testsupport/scoped_data_root.h"

namespace kpx::projection::testing {

// A layer's number is its place in the vector given to WriteJob, counted from 1, and its two point
// lines follow from that number.
struct JobLayer {
  int level;
  std::string projector;  // empty: "ALL"
};

class LayerJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The optional lets the root be made here, afresh for each test, and be destroyed in TearDown,
    // ahead of the fixture itself.
    dataRoot_.emplace({paths::kDataDir, paths::kDebugDir, paths::kProjectionDataDir});
    root_ = dataRoot_->path();
  }
  void TearDown() override { dataRoot_.reset(); }

  static std::string Native(paths::PathId id) {
    return platform::NativePath(paths::GetFilePath(id));
  }
  static std::string Read(const std::string& native) {
    // Binary mode keeps carriage returns and zero bytes as they are in the file. A file that can't
    // be opened reads as empty text.
    std::ifstream in(native, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void Write(const std::string& native, const std::string& text) {
    // The unnamed stream is closed at the end of the statement, so the text is on file before the
    // code under test opens it.
    std::ofstream(native, std::ios::binary) << text;
  }

  // Layer k (1-based) owns point lines 2k-1 and 2k: "id,x,y,z,0,0,1,mark,p".
  static std::string PointLine(int layer, int which) {
    std::ostringstream s;
    // Layer 3 with which = 1 gives "31,30,5,0,0,0,1,#,p". The text depends on the arguments alone,
    // so tests rebuild expected output with the same call.
    s << (layer * 10 + which) << "," << 10 * layer << "," << 5 * which << ",0,0,0,1,"
      << (which == 0 ? '*' : '#') << ",p\n";
    return s.str();
  }
  void WriteJob(const std::vector<JobLayer>& layers, int nameFlag = 1) {
    std::string points = "0 header\n", index;
    index = std::to_string(layers.size()) + "," + std::to_string(nameFlag) + "\n";
    for (size_t i = 0; i < layers.size(); ++i) {
      const int k = static_cast<int>(i) + 1;
      points += PointLine(k, 0) + PointLine(k, 1);
      // Point lines are counted without the header: layer 3 at level 2 with no projector gives
      // "2,5,6,ALL".
      index += std::to_string(layers[i].level) + "," + std::to_string(2 * k - 1) + "," +
               std::to_string(2 * k) + "," +
               (layers[i].projector.empty() ? "ALL" : layers[i].projector) + "\n";
    }
    Write(Native(paths::kLumenarPoints), points);
    Write(Native(paths::kLumenarPointsIndex), index);
  }

  std::optional<testsupport::ScopedDataRoot> dataRoot_;
  std::string root_;
};

}  // namespace kpx::projection::testing
