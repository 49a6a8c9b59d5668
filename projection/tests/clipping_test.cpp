// Clipping against independent computations: boundary points worked out by
// interpolating along the crossing axis, coverage by the geometry of the
// heads, and the damaged ClipData.dat files that must fall back.
#include "kpx/projection/clipping.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "chain_fixture.h"

namespace kpx::projection {
namespace {

// Each test writes a ClipData.dat, runs points through ClipPoints with Clip, and reads the
// resulting file with ReadBack. The settings come from disk on every call, so the file must be
// written before Clip.
class ClipTest : public ChainTest {
 protected:
  static void WriteClipData(const std::string& text) { WriteFile(DataFile(paths::kClipData), text); }

  // An entry of ClipData.dat for a head at (x, y, z) looking down -z.
  static std::string Entry(int number, int rotation, double x, double y, double z) {
    // An entry takes six lines: number and rotation index, position, three angles, then groups of
    // two, three and two head constants. Everything after the position is zero, which keeps the
    // expected reach easy to work out by hand.
    char text[512];
    std::snprintf(text, sizeof text, "%d %d\n%.6f %.6f %.6f\n0 0 0\n0 0\n0 0 0\n0 0\n", number,
                  rotation, x, y, z);
    return text;
  }

  // Loads the points into the shared table and clips them. Without a context the defaults apply,
  // which send the result to the file ReadBack reads by default.
  ClipResult Clip(const std::vector<CadPoint>& points, ClipContext context = {}) {
    CadPointTable& table = state_.cad;
    for (size_t i = 0; i < points.size(); ++i) table.records[i] = points[i];
    table.count = static_cast<int>(points.size());
    // A test may clip several lists in turn, so a fresh record follows the last point and hides
    // what a longer earlier list left there.
    table.records[points.size()] = CadPoint{};
    return ClipPoints(table, table.count, context, clip_);
  }

  // The clipping points file read back, as the chain reads it.
  std::vector<CadPoint> ReadBack(paths::PathId id = paths::kClippingPoints) {
    // The returned count marks how much of the table is filled; the rest is cut off here so that
    // tests can compare sizes directly.
    CadPointTable back;
    const int n = ReadCadPoints(DataFile(id), false, CoordinateMatrix{}, back);
    return {back.records.begin(), back.records.begin() + n};
  }

  // Takes the point by value, so the caller's copy keeps its own normal. The vector need not have
  // unit length.
  static CadPoint Normal(CadPoint p, double vx, double vy, double vz) {
    p.vx = vx, p.vy = vy, p.vz = vz;
    return p;
  }

  // Lives as long as the test, and after a Clip its clipped member holds the same list that went
  // to the file.
  ClipState clip_;
};

// --- ClipData.dat that cannot be used as it stands -------------------------

TEST_F(ClipTest, DamagedClipDataFallsBackWithALogLine) {
  const std::string two = Entry(1, 0, 50, 30, 100) + Entry(2, 0, 150, 30, 100);
  std::string seventeen;
  // One entry more than the 16 that are kept, each with its own number and place.
  for (int i = 1; i <= 17; ++i) seventeen += Entry(i, 0, 10.0 * i, 30, 100);
  // Two outcomes are told apart. When the entries that remain still number 1 to n once each and
  // include this projector, clipping goes on with them; otherwise type 0 switches it off. For
  // example "2 1 60" with a broken second entry keeps entry 1 and clips, while "2 2 60" with only
  // entry 1 has lost its own head and does not.
  struct Case {
    const char* name;
    std::string text;
    int type;       // the clip type applied
    int entries;    // entries kept (types 2 and 3)
    const char* log;
  } cases[] = {
      {"empty", "", 0, 0, "is empty: no clipping"},
      {"blank first line", "   \n1\n", 0, 0, "is empty: no clipping"},
      {"garbled type", "abc\n", 0, 0, "line 1 holds no clip type 0-3 (abc): no clipping"},
      {"type outside 0-3", "7\n", 0, 0, "line 1 holds no clip type 0-3 (7): no clipping"},
      {"negative type", "-1\n", 0, 0, "line 1 holds no clip type 0-3 (-1): no clipping"},
      {"garbled header", "2\nx 1 60\n" + two, 0, 0,
       "line 2 is not \"n k angle\" with n from 1: no clipping"},
      {"no header", "3\n", 0, 0, "line 2 is not \"n k angle\" with n from 1: no clipping"},
      {"no entries named", "2\n0 1 60\n", 0, 0,
       "line 2 is not \"n k angle\" with n from 1: no clipping"},
      {"announces more than it holds", "2\n3 1 60\n" + two, 2, 2,
       "names 3 projectors but holds 2 whole entries: the missing entries ignored"},
      {"entry broken off", "2\n2 1 60\n" + Entry(1, 0, 50, 30, 100) + "2 0\n150 30\n", 2, 1,
       "names 2 projectors but holds 1 whole entries: the missing entries ignored"},
      {"rotation index outside 0-23", "2\n2 1 60\n" + Entry(1, 0, 50, 30, 100) +
       Entry(2, 24, 150, 30, 100), 2, 1, "holds 1 whole entries"},
      {"more than 16", "2\n17 1 60\n" + seventeen, 2, 16,
       "names 17 projectors, more than 16: the entries after 16 ignored"},
      {"own number outside the list", "2\n2 3 60\n" + two, 0, 0,
       "names this projector 3, not one of the 2 entries: no clipping"},
      {"own number 0", "3\n2 0 60\n" + two, 0, 0,
       "names this projector 0, not one of the 2 entries: no clipping"},
      {"own entry lost with the short file", "2\n2 2 60\n" + Entry(1, 0, 50, 30, 100), 0, 1,
       "names this projector 2, not one of the 1 entries: no clipping"},
      {"out of order", "2\n2 1 60\n" + Entry(2, 0, 150, 30, 100) + Entry(1, 0, 50, 30, 100), 2,
       2, "entry 1 carries projector 2: the entries taken in projector-number order"},
      {"a number twice", "2\n2 1 60\n" + Entry(1, 0, 150, 30, 100) + Entry(1, 0, 50, 30, 100),
       0, 2, "entries do not carry the projector numbers 1-2 once each: no clipping"},
      {"a number missing", "3\n2 2 60\n" + Entry(1, 0, 150, 30, 100) + Entry(3, 0, 50, 30, 100),
       0, 2, "entries do not carry the projector numbers 1-2 once each: no clipping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteClipData(c.text);
    // The log grows from case to case, so its length beforehand is kept and only what this case
    // added is searched.
    const std::string before = MainLog();
    ClipData data;
    ClipBox box;
    EXPECT_EQ(ReadClipData(DataFile(paths::kClipData), CoordinateMatrix{}, data, box), c.type);
    // With type 0 the entries column is not compared.
    if (c.type != 0) {
      EXPECT_EQ(data.count, c.entries);
      // Numbers count from 1 in the file and from 0 in memory, and after reading they equal the
      // index, whatever order the file had.
      for (int i = 0; i < data.count; ++i) EXPECT_EQ(data.entries[static_cast<size_t>(i)].number, i);
    }
    const std::string logged = MainLog().substr(before.size());
    EXPECT_NE(logged.find(c.log), std::string::npos) << logged;
    // Whoever reads the log must be able to tell which file to mend, so its path has to be in the
    // text.
    EXPECT_NE(logged.find(paths::GetFilePath(paths::kClipData)), std::string::npos) << logged;
  }
}

TEST_F(ClipTest, EntriesOutOfOrderKeepTheirVectors) {
  // The file order is 3, 1, 2 and this head is number 2. Had own been applied to the file order,
  // index 1 would be projector 1 at x = 50; after sorting it is projector 2 at x = 150.
  WriteClipData("2\n3 2 60\n" + Entry(3, 0, 250, 30, 100) + Entry(1, 0, 50, 30, 100) +
                Entry(2, 0, 150, 30, 100));
  ClipData data;
  ClipBox box;
  ASSERT_EQ(ReadClipData(DataFile(paths::kClipData), CoordinateMatrix{}, data, box), 2);
  EXPECT_EQ(data.entries[static_cast<size_t>(data.own)].vector.X, 150);
  EXPECT_EQ(data.entries[0].vector.X, 50);
  EXPECT_EQ(data.entries[2].vector.X, 250);
}

TEST_F(ClipTest, NoClippingLeavesThePointsAndWritesNoClippingPointsFile) {
  const std::vector<CadPoint> points = {Cad(1, 0, 0, 0, '*', 'p'), Cad(2, 500, 0, 0, '#', 'p')};
  // The cast gives all list elements one type; a bare nullptr next to string literals would leave
  // the element type undeducible. Null stands for no file at all.
  for (const char* text : {static_cast<const char*>(nullptr), "0\n", "7\n", "2\n2 5 60\n"}) {
    SCOPED_TRACE(text ? text : "missing");
    // Clears the file of the previous pass, so that the null case really runs without one.
    platform::RemoveFile(DataFile(paths::kClipData));
    if (text) WriteClipData(text);
    const ClipResult r = Clip(points);
    EXPECT_EQ(r.type, 0);
    // The count equals the input even though no file is written. Type 0 therefore means "use the
    // original list", not "no points".
    EXPECT_EQ(r.written, 2);
    EXPECT_FALSE(std::filesystem::exists(platform::NativePath(DataFile(paths::kClippingPoints))));
    EXPECT_EQ(state_.cad.records[1].x, 500);
  }
  // A missing file is the ordinary job without clipping: said only when asked.
  EXPECT_EQ(MainLog().find("not found"), std::string::npos);
  platform::RemoveFile(DataFile(paths::kClipData));
  // The level is raised just for this last call, after the silent runs above have been checked.
  log::Settings().outputLevel = 3;
  Clip(points);
  EXPECT_NE(MainLog().find("LOG: " + DataFile(paths::kClipData) + " not found: no clipping"),
            std::string::npos);
}

TEST_F(ClipTest, EntriesAreReadWithGammaBeforeEpsilon) {
  // Each value of the second entry is different, so two constants read in the wrong order would
  // show up below.
  WriteClipData("3\n2 2 35\n" + Entry(1, 0, 50, 30, 100) +
                "2 5\n150 31 102\n0.01 0.02 0.03\n0.004 0.005\n0.006 0.007 0.008\n0.9 1.1\n");
  ClipData data;
  ClipBox box;
  ASSERT_EQ(ReadClipData(DataFile(paths::kClipData), CoordinateMatrix{}, data, box), 3);
  EXPECT_EQ(data.own, 1);
  // The header angle is given in degrees and kept as its cosine.
  EXPECT_NEAR(data.cosLimit, std::cos(35 * M_PI / 180), 1e-15);
  const ClipProjector& e = data.entries[1];
  EXPECT_EQ(e.number, 1);
  EXPECT_EQ(e.rotationIndex, 5);
  EXPECT_EQ(e.turn.t[2][0], -1);  // candidate 5: row 3 is (-1, 0, 0)
  EXPECT_EQ(e.vector.Z, 102);
  EXPECT_EQ(e.vector.kappa, 0.03);
  EXPECT_EQ(e.vector.beta, 0.005);
  EXPECT_EQ(e.vector.gamma, 0.006);
  EXPECT_EQ(e.vector.epsilon, 0.007);
  EXPECT_EQ(e.vector.rho, 0.008);
  EXPECT_EQ(e.vector.fz, 1.1);
  // The entry's angles are in radians: 0.02 and 0.03 are the second and third numbers on its angle
  // line.
  EXPECT_NEAR(e.rotation.m[0][0], std::cos(0.02) * std::cos(0.03), 1e-12);
}

// --- the manual box -------------------------------------------------------

TEST_F(ClipTest, ManualBoxFromLineTwoAndItsTrace) {
  // The limits in the file are in untransformed coordinates and the box is in those of the
  // candidate rotation. Candidate 1 takes x from the old y and y from the negated old x, so "0 10
  // 20 30" becomes x 20 to 30 and y -10 to 0, with the ends swapped to stay in rising order.
  // Limits that are left out, open or unreadable become -1e8 or 1e8. The trace shows file limits
  // on the left and box limits on the right.
  struct Case {
    const char* line;
    int candidate;  // T
    ClipBox box;
    const char* trace;
    const char* log;
  } cases[] = {
      {"I I I I 0 100", 0, {-1e8, 1e8, -1e8, 1e8, 0, 100},
       "Clipping attempted\n"
       "-100000000.000000 100000000.000000 ... -100000000.000000 100000000.000000\n"
       "-100000000.000000 100000000.000000 ... -100000000.000000 100000000.000000\n"
       "0.000000 100.000000 ... 0.000000 100.000000\n",
       nullptr},
      {"0 10 20 30", 1, {20, 30, -10, 0, -1e8, 1e8},
       "Clipping attempted\n"
       "0.000000 10.000000 ... 20.000000 30.000000\n"
       "20.000000 30.000000 ... -10.000000 0.000000\n"
       "-100000000.000000 100000000.000000 ... -100000000.000000 100000000.000000\n",
       nullptr},
      {"10 0 I Inf -5 5", 0, {0, 10, -1e8, 1e8, -5, 5}, nullptr,
       "line 2 gives the x limits in falling order (10.000000 0.000000): the box runs from the "
       "smaller"},
      {"0 abc I I I I", 0, {0, 1e8, -1e8, 1e8, -1e8, 1e8}, nullptr,
       "line 2 limit 2 (abc) is not a number: that side left open"},
      {"0 inf I I I I", 0, {0, 1e8, -1e8, 1e8, -1e8, 1e8}, nullptr,
       "line 2 limit 2 (inf) is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WriteClipData(std::string("1\n") + c.line + "\n");
    const std::string before = MainLog();
    ClipData data;
    ClipBox box;
    ASSERT_EQ(ReadClipData(DataFile(paths::kClipData), CandidateRotation(c.candidate), data, box),
              1);
    EXPECT_EQ(box.xmin, c.box.xmin);
    EXPECT_EQ(box.xmax, c.box.xmax);
    EXPECT_EQ(box.ymin, c.box.ymin);
    EXPECT_EQ(box.ymax, c.box.ymax);
    EXPECT_EQ(box.zmin, c.box.zmin);
    EXPECT_EQ(box.zmax, c.box.zmax);
    if (c.trace) {
      EXPECT_EQ(ReadFile(DataFile(paths::kDebugClipData)), c.trace);
    }
    const std::string logged = MainLog().substr(before.size());
    // Where no message is listed the log must stay unchanged, so ordinary open sides and short
    // lines cause no noise.
    if (c.log)
      EXPECT_NE(logged.find(c.log), std::string::npos) << logged;
    else
      EXPECT_EQ(logged, "");
  }
}

TEST_F(ClipTest, FacesBelongToTheBox) {
  // The faces have a slack between 0.5e-10 and 2e-10, which keeps a point computed onto a face
  // inside the box despite rounding.
  const ClipBox box{0, 10, 0, 10, 0, 10};
  EXPECT_TRUE(box.Inside(10 + 0.5e-10, 0, 0));
  EXPECT_FALSE(box.Inside(10 + 2e-10, 0, 0));
  EXPECT_TRUE(box.Inside(0, -0.5e-10, 10));
  EXPECT_FALSE(box.Inside(0, 0, -2e-10));
}

// Where an edge a -> b meets the plane of one coordinate, worked out by
// interpolating the other two along that coordinate.
CadPoint OnPlane(const CadPoint& a, const CadPoint& b, int axis, double value) {
  // Works only for an edge that is not parallel to the plane, since it divides by the difference
  // along that axis. The test calls it when one end is inside and the other outside, which
  // guarantees that difference. From (0, 0, 1) to (20, 5, 2) at x = 10 it gives (10, 2.5, 1.5).
  const double av[3] = {a.x, a.y, a.z}, bv[3] = {b.x, b.y, b.z};
  double r[3];
  for (int i = 0; i < 3; ++i)
    r[i] = i == axis ? value : av[i] + (bv[i] - av[i]) * (value - av[axis]) / (bv[axis] - av[axis]);
  // Copies a for its id, mark and kind; the caller pairs the point with the mark it expects and
  // does not use a's.
  CadPoint p = a;
  p.x = r[0], p.y = r[1], p.z = r[2];
  return p;
}

TEST_F(ClipTest, ASquareCrossingABoxFaceIsCutAtTheFace) {
  // A tilted square, lit all round, against one face at a time.
  const std::vector<CadPoint> square = {Cad(1, 0, 0, 1, '*', 'p'), Cad(2, 20, 5, 2, ' ', 'p'),
                                        Cad(3, 15, 25, 3, ' ', 'p'), Cad(4, -5, 20, 2, ' ', 'p'),
                                        Cad(5, 0, 0, 1, '#', 'p')};
  // Each case closes a single face and leaves the other five open, so an edge can cross at most
  // once and the reference walk can stay simple.
  struct Case {
    const char* line;
    int axis;
    double face;
    bool keepBelow;
  } cases[] = {{"I 10 I I I I", 0, 10, true},   {"10 I I I I I", 0, 10, false},
               {"I I I 12.5 I I", 1, 12.5, true}, {"I I 3.25 I I I", 1, 3.25, false},
               {"I I I I I 1.7", 2, 1.7, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WriteClipData(std::string("1\n") + c.line + "\n");
    // The independent cut: walk the lit outline, keep what is on the box side
    // of the face, and put a point on the face wherever an edge crosses it.
    auto inside = [&](const CadPoint& p) {
      // Reads the one coordinate that the face limits; points exactly on the face count as inside,
      // as they do for the box.
      const double v = c.axis == 0 ? p.x : c.axis == 1 ? p.y : p.z;
      return c.keepBelow ? v <= c.face : v >= c.face;
    };
    std::vector<std::pair<CadPoint, char>> expected;
    if (inside(square[0])) expected.push_back({square[0], '*'});
    for (size_t j = 1; j < square.size(); ++j) {
      const CadPoint &a = square[j - 1], &b = square[j];
      // The order of these three steps is the order along the edge: the exit or entry comes before
      // the end point b. For x up to 10 the walk gives corner 1, an exit at (10, 2.5), an entry at
      // (10, 23.75), then corners 4 and 5.
      if (inside(a) && !inside(b)) expected.push_back({OnPlane(a, b, c.axis, c.face), '#'});
      if (!inside(a) && inside(b)) expected.push_back({OnPlane(a, b, c.axis, c.face), '*'});
      if (inside(b)) expected.push_back({b, b.mark});
    }
    // The shortest result, for z up to 1.7, has two kept ends and two cuts. Fewer points would
    // mean the case no longer cuts the square.
    ASSERT_GE(expected.size(), 4u);

    const ClipResult r = Clip(square);
    EXPECT_EQ(r.type, 1);
    const std::vector<CadPoint> got = ReadBack();
    ASSERT_EQ(static_cast<int>(got.size()), r.written);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      // Clipping renumbers its output from 0, so the ids of the input do not survive.
      EXPECT_EQ(got[i].id, static_cast<int>(i));
      EXPECT_NEAR(got[i].x, expected[i].first.x, 1e-9);
      EXPECT_NEAR(got[i].y, expected[i].first.y, 1e-9);
      EXPECT_NEAR(got[i].z, expected[i].first.z, 1e-9);
      EXPECT_EQ(got[i].mark, expected[i].second);
      EXPECT_EQ(got[i].kind, 'p');
      // The list in memory is what the file says.
      EXPECT_EQ(clip_.clipped[i].mark, got[i].mark);
      EXPECT_NEAR(clip_.clipped[i].x, got[i].x, 1e-9);
    }
    // Every point that is not a corner of the square lies on the face.
    int boundary = 0;
    for (const CadPoint& p : got) {
      // Kept corners lie inside the box but not on its face, so they have to be left out of the
      // face check.
      bool corner = false;
      for (const CadPoint& q : square)
        corner = corner || (std::fabs(p.x - q.x) < 1e-9 && std::fabs(p.y - q.y) < 1e-9 &&
                            std::fabs(p.z - q.z) < 1e-9);
      if (corner) continue;
      ++boundary;
      const double v = c.axis == 0 ? p.x : c.axis == 1 ? p.y : p.z;
      EXPECT_NEAR(v, c.face, 1e-9) << p.x << " " << p.y << " " << p.z;
    }
    // A closed outline that crosses one plane leaves once and comes back once.
    EXPECT_EQ(boundary, 2);
  }
}

TEST_F(ClipTest, ManualClippingRunsStartAndEndAtTheBox) {
  using Out = std::vector<std::tuple<double, double, char>>;  // x, y, mark
  // An exit ends the lit run with '#' and a lit entry starts one with '*', even if the input
  // marked neither point. A blank run gets no point where it enters: the first point inside is
  // taken with '#'. When an outline is followed by text, its last point changes to '#' so that no
  // lit line leads to the text. The diagonal meets y = 10 at x = -3, outside the box, so its cuts
  // are at (0, 7) and (7, 0).
  struct Case {
    const char* name;
    std::vector<CadPoint> points;
    Out expected;
  } cases[] = {
      {"a lit outline leaves the box",
       {Cad(1, 1, 1, 0, '*', 'p'), Cad(2, 5, 1, 0, ' ', 'p'), Cad(3, 25, 1, 0, '#', 'p')},
       {{1, 1, '*'}, {5, 1, ' '}, {20, 1, '#'}}},
      {"a lit segment passes through",
       {Cad(1, -10, 5, 0, '*', 'p'), Cad(2, 30, 5, 0, '#', 'p')},
       {{0, 5, '*'}, {20, 5, '#'}}},
      {"the same segment the other way",
       {Cad(1, 30, 5, 0, '*', 'p'), Cad(2, -10, 5, 0, '#', 'p')},
       {{20, 5, '*'}, {0, 5, '#'}}},
      {"the same segment blank", {Cad(1, -10, 5, 0, '#', 'p'), Cad(2, 30, 5, 0, ' ', 'p')}, {}},
      {"a diagonal across two faces",
       {Cad(1, -5, 12, 0, '*', 'p'), Cad(2, 15, -8, 0, ' ', 'p')},
       {{0, 7, '*'}, {7, 0, '#'}}},
      {"re-entering during a blank run",
       {Cad(1, 30, 5, 0, '#', 'p'), Cad(2, 5, 5, 0, ' ', 'p'), Cad(3, 6, 6, 0, '*', 'p')},
       {{5, 5, '#'}, {6, 6, '*'}}},
      {"re-entering a lit run",
       {Cad(1, 30, 5, 0, '*', 'p'), Cad(2, 10, 5, 0, ' ', 'p')},
       {{20, 5, '*'}, {10, 5, ' '}}},
      {"the outline's run ends before the text",
       {Cad(1, 1, 1, 0, '*', 'p'), Cad(2, 2, 2, 0, ' ', 'p'), Cad(3, 3, 3, 0, '*', 't'),
        Cad(4, 4, 3, 0, '#', 't')},
       {{1, 1, '*'}, {2, 2, '#'}, {3, 3, '*'}, {4, 3, '#'}}},
      {"nothing inside", {Cad(1, 30, 30, 0, '*', 'p'), Cad(2, 40, 40, 0, '#', 'p')}, {}},
  };
  // The box is x 0 to 20 and y 0 to 10, open in z.
  WriteClipData("1\n0 20 0 10 I I\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClipResult r = Clip(c.points);
    // Type 1 holds even for a case with an empty result, which separates "everything was cut away"
    // from "no clipping".
    EXPECT_EQ(r.type, 1);
    const std::vector<CadPoint> got = ReadBack();
    ASSERT_EQ(got.size(), c.expected.size());
    EXPECT_EQ(r.written, static_cast<int>(got.size()));
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].x, std::get<0>(c.expected[i]), 1e-9) << i;
      EXPECT_NEAR(got[i].y, std::get<1>(c.expected[i]), 1e-9) << i;
      EXPECT_EQ(got[i].mark, std::get<2>(c.expected[i])) << i;
    }
  }
}

TEST_F(ClipTest, BoxCrossingsTakeTheirKindsAndOrder) {
  const ClipBox box{0, 20, 0, 10, -1e8, 1e8};
  std::array<CadPoint, 2> cross;
  // The segment runs from right to left, so the crossing at x = 20 has to come before the one at x
  // = 0. The first takes the kind of the start point and the second that of the end point.
  const CadPoint s = Cad(7, 30, 5, 0, '*', 't'), e = Cad(8, -10, 5, 0, '#', 'p');
  ASSERT_EQ(FindBoxCrossings(s, e, 2, box, cross), 2);
  EXPECT_EQ(cross[0].x, 20);
  EXPECT_EQ(cross[0].kind, 't');
  EXPECT_EQ(cross[1].x, 0);
  EXPECT_EQ(cross[1].kind, 'p');
  // With one crossing wanted, the result also carries the id and mark of the start point.
  ASSERT_EQ(FindBoxCrossings(s, e, 1, box, cross), 1);
  EXPECT_EQ(cross[0].id, 7);
  EXPECT_EQ(cross[0].mark, '*');
  // One crossing where two are wanted reports none.
  EXPECT_EQ(FindBoxCrossings(Cad(1, 5, 5, 0, '*', 'p'), e, 2, box, cross), 0);
  // A segment that stays outside has none.
  EXPECT_EQ(FindBoxCrossings(Cad(1, 30, 30, 0, '*', 'p'), Cad(2, 40, 5, 0, ' ', 'p'), 2, box,
                             cross),
            0);
}

TEST_F(ClipTest, ClippingPointsFileThatCannotBeCreatedGivesNoPoints) {
  // A directory under the file's name makes opening it for writing fail, without touching any
  // permissions.
  std::filesystem::create_directories(platform::NativePath(DataFile(paths::kClippingPoints)));
  std::filesystem::create_directories(platform::NativePath(DataFile(paths::kDebugClipData)));
  WriteClipData("1\nI I I I I I\n");
  const ClipResult r = Clip({Cad(1, 1, 1, 0, '*', 'p'), Cad(2, 2, 2, 0, '#', 'p')});
  // A trace that cannot be written does not stop the clipping: the run goes on to the points file
  // and fails there with its own message. The type stays 1 and the count is 0.
  EXPECT_EQ(r.type, 1);
  EXPECT_EQ(r.written, 0);
  const std::string log = MainLog();
  EXPECT_NE(log.find("ERROR: ManualClipping: Unable to open file " +
                     DataFile(paths::kClippingPoints) + " for writing\n"),
            std::string::npos);
  EXPECT_NE(log.find("ERROR: SetupManualClipping: Unable to open file " +
                     DataFile(paths::kDebugClipData) + " for writing\n"),
            std::string::npos);
  // Several-projector clipping writes the same file through another routine, which reports the
  // failure under its own name.
  WriteClipData("2\n1 1 60\n" + Entry(1, 0, 0, 0, 100));
  EXPECT_EQ(Clip({Cad(1, 1, 1, 0, '*', 'p')}).written, 0);
  EXPECT_NE(MainLog().find("ERROR: NonInterpolatedClipping: Unable to open file " +
                           DataFile(paths::kClippingPoints) + " for writing\n"),
            std::string::npos);
}

TEST_F(ClipTest, LayerOutputGoesToTheProjectionDataDirectory) {
  WriteClipData("1\nI I I I I I\n");
  ClipContext context;
  // The output choice in the context moves the points file; the two places are checked separately
  // because layers and direct builds must not overwrite each other.
  context.output = ClipOutput::kProjectionData;
  EXPECT_EQ(Clip({Cad(1, 1, 1, 0, '*', 'p'), Cad(2, 2, 2, 0, '#', 'p')}, context).written, 2);
  EXPECT_EQ(ReadFile(DataFile(paths::kProjDirClippingPoints)),
            "0, 1.000000000000, 1.000000000000, 0.000000000000,*,p\n"
            "1, 2.000000000000, 2.000000000000, 0.000000000000,#,p\n");
  EXPECT_FALSE(std::filesystem::exists(platform::NativePath(DataFile(paths::kClippingPoints))));
}

// --- several projectors ----------------------------------------------------

// A row of points along x at y = 30, z = 0.
std::vector<CadPoint> Row(double from, double to, double step) {
  std::vector<CadPoint> points;
  int id = 1;
  // The small allowance keeps the last point when repeated adding has pushed x slightly past the
  // end. Row(15, 185, 10) gives 18 points.
  for (double x = from; x <= to + 1e-9; x += step) {
    CadPoint p;
    p.id = id++;
    p.x = x, p.y = 30, p.z = 0;
    // A normal straight up lets the same row serve type 3, which judges points by their normals.
    p.vz = 1;
    p.mark = ' ';
    p.kind = 'p';
    points.push_back(p);
  }
  // Needs a range that holds at least one point, since front and back of an empty vector are
  // undefined. For a single point the '#' written last would win.
  points.front().mark = '*';
  points.back().mark = '#';
  return points;
}

TEST_F(ClipTest, OneProjectorKeepsWhatItsGalvosReach) {
  // A head 100 above the row: 30 degrees optical is reached about 58 to the
  // side; 40 is kept well inside, 80 well outside.
  WriteClipData("2\n1 1 60\n" + Entry(1, 0, 0, 30, 100));
  const std::vector<CadPoint> row = {Cad(1, -40, 30, 0, '*', 'p'), Cad(2, 0, 30, 0, ' ', 'p'),
                                     Cad(3, 40, 30, 0, ' ', 'p'), Cad(4, 80, 30, 0, ' ', 'p'),
                                     Cad(5, 120, 30, 0, '#', 'p')};
  // Unlike the manual box, this clipping adds no point at the edge of the field: the run stops at
  // the last input point that was kept.
  const ClipResult r = Clip(row);
  EXPECT_EQ(r.type, 2);
  const std::vector<CadPoint> got = ReadBack();
  // The run leaving the field ends with the last kept point again, blank.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].x, -40);
  EXPECT_EQ(got[0].mark, '*');
  EXPECT_EQ(got[1].x, 0);
  EXPECT_EQ(got[2].x, 40);
  EXPECT_EQ(got[2].mark, ' ');
  EXPECT_EQ(got[3].x, 40);
  EXPECT_EQ(got[3].mark, '#');
}

TEST_F(ClipTest, GalvoAngleClassesFollowTheNearerHead) {
  // 200 above the row each head reaches about 115 to either side.
  WriteClipData("2\n2 1 60\n" + Entry(1, 0, 50, 30, 200) + Entry(2, 0, 150, 30, 200));
  ClipData data;
  ClipBox box;
  ASSERT_EQ(ReadClipData(DataFile(paths::kClipData), CoordinateMatrix{}, data, box), 2);
  // The classifier is called directly here, without ClipPoints, so the test sets the mirror
  // geometry itself.
  data.geometry = SetupMirrorGeometry(ModelSettings{});
  // The classes read: 0 this head cannot reach the point, 1 another head is nearer, 2 this head is
  // nearer, 3 no other head reaches it. Head 1 covers about -65 to 165 and head 2 about 35 to 265,
  // so x = 0 is class 3 for the first and 0 for the second, and at 60 both reach but head 1 is
  // nearer.
  struct Case {
    double x;
    int own1, own2;  // class as projector 1, as projector 2
  } cases[] = {
      {0, 3, 0},     // only head 1 reaches it
      {60, 2, 1},    // both, head 1 nearer
      {95, 2, 1},
      {105, 1, 2},
      {140, 1, 2},
      {200, 0, 3},   // only head 2
      {300, 0, 0},   // neither
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const CadPoint p = Cad(1, c.x, 30, 0, ' ', 'p');
    // own is the index into entries, so 0 stands for projector 1.
    data.own = 0;
    EXPECT_EQ(ClassifyByGalvoAngle(p, data), c.own1);
    data.own = 1;
    EXPECT_EQ(ClassifyByGalvoAngle(p, data), c.own2);
  }
}

TEST_F(ClipTest, AnotherHeadsTurnIsUndoneBeforeItAims) {
  // Head 2 works in candidate 2 (x and y negated): its vector places it at
  // (-150, -30) in its own coordinates, which is (150, 30) in ours.
  WriteClipData("2\n2 1 60\n" + Entry(1, 0, 50, 30, 200) + Entry(2, 2, -150, -30, 200));
  ClipData data;
  ClipBox box;
  ASSERT_EQ(ReadClipData(DataFile(paths::kClipData), CoordinateMatrix{}, data, box), 2);
  data.geometry = SetupMirrorGeometry(ModelSettings{});
  // If the turn were ignored, head 2 would sit at x = -150, too far away to reach 140 or 60, and
  // both points would come out as class 3.
  EXPECT_EQ(ClassifyByGalvoAngle(Cad(1, 140, 30, 0, ' ', 'p'), data), 1);
  EXPECT_EQ(ClassifyByGalvoAngle(Cad(1, 60, 30, 0, ' ', 'p'), data), 2);
  EXPECT_EQ(ClassifyByGalvoAngle(Cad(1, 0, 30, 0, ' ', 'p'), data), 3);
}

// Which head draws each point of a lit row: a point a head emits only as a
// run end repeated blank ("p, p#") is the other head's.
std::map<double, int> Owners(const std::vector<std::vector<CadPoint>>& outputs) {
  // Counts heads per x. Points are told apart by x alone, which suits a row where each x occurs
  // once in the input.
  std::map<double, int> owners;
  for (const std::vector<CadPoint>& out : outputs) {
    std::set<double> mine;
    for (size_t i = 0; i < out.size(); ++i) {
      // Looks both ways, because a repeated run end is two neighbouring records: the unmarked
      // first one and the '#' copy after it. A '#' without such a twin is an ordinary run end and
      // counts as drawn.
      const bool repeatPair = i + 1 < out.size() && out[i + 1].x == out[i].x &&
                              out[i + 1].mark == '#' && out[i].mark != '#';
      const bool repeatOf = i > 0 && out[i - 1].x == out[i].x && out[i].mark == '#';
      if (!repeatPair && !repeatOf) mine.insert(out[i].x);
    }
    for (double x : mine) ++owners[x];
  }
  return owners;
}

TEST_F(ClipTest, TwoProjectorsDrawEveryPointOnce) {
  const std::vector<CadPoint> row = Row(15, 185, 10);
  for (const char* type : {"2", "3"}) {
    SCOPED_TRACE(type);
    std::vector<std::vector<CadPoint>> outputs;
    // The same row is clipped once as each head, with a file that differs only in the own number,
    // just as two real machines would hold it.
    for (int own : {1, 2}) {
      WriteClipData(std::string(type) + "\n2 " + std::to_string(own) + " 75\n" +
                    Entry(1, 0, 50, 30, 200) + Entry(2, 0, 150, 30, 200));
      ASSERT_EQ(Clip(row).type, std::atoi(type));
      outputs.push_back(ReadBack());
      ASSERT_FALSE(outputs.back().empty());
      EXPECT_EQ(outputs.back().front().mark, '*');
      EXPECT_EQ(outputs.back().back().mark, '#');
    }
    const std::map<double, int> owners = Owners(outputs);
    // A count of 0 would be a gap in the drawing and 2 a line drawn twice. Points that no head
    // claims are missing from the map and count as 0.
    for (const CadPoint& p : row) EXPECT_EQ(owners.count(p.x) ? owners.at(p.x) : 0, 1) << p.x;
    // Head 1 has the left half, head 2 the right.
    EXPECT_LT(outputs[0][outputs[0].size() - 2].x, 110);
    // The middle lies at 100 between the points 95 and 105, so the bounds allow one point across
    // it on each side.
    EXPECT_GT(outputs[1][0].x, 90);
  }
}

TEST_F(ClipTest, NormalClassesWithinTheIncidenceLimit) {
  // One head straight above the origin, incidence limit 20 degrees.
  WriteClipData("3\n1 1 20\n" + Entry(1, 0, 0, 0, 100));
  ClipData data;
  ClipBox box;
  ASSERT_EQ(ReadClipData(DataFile(paths::kClipData), CoordinateMatrix{}, data, box), 3);
  data.geometry = SetupMirrorGeometry(ModelSettings{});
  // At height 100 these are about 26.8 and 46.6 to the side. Both are within the 57.7 the galvos
  // reach, so it is the incidence limit that decides.
  const double near = 100 * std::tan(15 * M_PI / 180), far = 100 * std::tan(25 * M_PI / 180);
  // The angle is measured between the normal and the direction to the head, so a tilted surface
  // can bring a distant point back within the limit. A point without a normal is judged by reach
  // alone and gets class 2, even with a single head.
  struct Case {
    const char* name;
    CadPoint point;
    bool reverse;
    int coverage;
  } cases[] = {
      {"seen squarely", Normal(Cad(1, 0, 0, 0, ' ', 'p'), 0, 0, 1), false, 3},
      {"15 degrees", Normal(Cad(1, near, 0, 0, ' ', 'p'), 0, 0, 2), false, 3},
      {"25 degrees", Normal(Cad(1, far, 0, 0, ' ', 'p'), 0, 0, 1), false, 0},
      {"tilted toward the head", Normal(Cad(1, far, 0, 0, ' ', 'p'), -far, 0, 100), false, 3},
      {"facing away", Normal(Cad(1, 0, 0, 0, ' ', 'p'), 0, 0, -1), false, 0},
      {"facing away, reversed", Normal(Cad(1, 0, 0, 0, ' ', 'p'), 0, 0, -1), true, 3},
      {"facing the head, reversed", Normal(Cad(1, 0, 0, 0, ' ', 'p'), 0, 0, 1), true, 0},
      {"no normal", Cad(1, 0, 0, 0, ' ', 'p'), false, 2},
      {"no normal, out of reach", Cad(1, 300, 0, 0, ' ', 'p'), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reversing swaps which side of the surface counts as the front, so the two straight normals
    // trade results.
    data.reverseNormals = c.reverse;
    EXPECT_EQ(ClassifyByNormal(c.point, data), c.coverage);
  }
}

TEST_F(ClipTest, NormalsPickTheHeadThatSeesTheSurfaceMostSquarely) {
  // Two heads over one point; the surface there leans toward head 2.
  WriteClipData("3\n2 1 80\n" + Entry(1, 0, -20, 0, 100) + Entry(2, 0, 20, 0, 100));
  ClipData data;
  ClipBox box;
  ASSERT_EQ(ReadClipData(DataFile(paths::kClipData), CoordinateMatrix{}, data, box), 3);
  data.geometry = SetupMirrorGeometry(ModelSettings{});
  // The normal leans about 16.7 degrees toward head 2, which stands 11.3 degrees off the vertical:
  // 5.4 degrees for head 2 against 28 for head 1. Both are inside the limit of 80, so the smaller
  // angle decides.
  const CadPoint leaning = Normal(Cad(1, 0, 0, 0, ' ', 'p'), 0.3, 0, 1);
  const CadPoint flat = Cad(1, 0, 0, 0, ' ', 'p');
  data.own = 0;
  EXPECT_EQ(ClassifyByNormal(leaning, data), 1);
  EXPECT_EQ(ClassifyByNormal(flat, data), 2);  // no normal: both draw it
  data.own = 1;
  EXPECT_EQ(ClassifyByNormal(leaning, data), 2);
  EXPECT_EQ(ClassifyByNormal(flat, data), 2);
  // The clipping parameter turns the normal for every head alike.
  data.reverseNormals = true;
  // This normal is the exact opposite of the leaning one; reversal turns it back, so the classes
  // must match those above.
  EXPECT_EQ(ClassifyByNormal(Normal(leaning, -0.3, 0, -1), data), 2);
  data.own = 0;
  EXPECT_EQ(ClassifyByNormal(Normal(leaning, -0.3, 0, -1), data), 1);
}

TEST_F(ClipTest, ClassesOfAWholeListAreThoseOfOnePointAtATime) {
  // Heads with small parameters, turned and tilted, over a field of points
  // with normals of every lean: the batch must agree with the one-point
  // tests everywhere, ties and field edges included.
  std::string sixteen;
  // Every third head uses candidate 2 with x and y negated, which puts it back among the others in
  // common coordinates. The small angles and constants differ from head to head, so that a mix-up
  // between them would change results.
  for (int i = 1; i <= 16; ++i) {
    char entry[512];
    std::snprintf(entry, sizeof entry,
                  "%d %d\n%f %f 150\n%f %f %f\n0.0008 -0.0012\n-0.001 0.0015 0.0004\n0.012 "
                  "-0.009\n",
                  i, i % 3 == 0 ? 2 : 0, (i % 3 == 0 ? -1 : 1) * (10.0 + 25 * (i % 4)),
                  (i % 3 == 0 ? -1 : 1) * (5.0 + 20 * (i / 4 % 4)), 0.01 * (i % 5), -0.02 * (i % 3),
                  0.3 * (i % 7));
    sixteen += entry;
  }
  std::vector<CadPoint> points;
  for (int i = 0; i < 600; ++i) {
    // The multipliers scatter the points over x from -60 to 169 and y from -30 to 89 without a
    // random generator, so a failure repeats exactly.
    CadPoint p = Cad(i, -60 + (i * 37 % 230), -30 + (i * 53 % 120), (i % 7) - 3, ' ', 'p');
    // Some normals point away and some are zero: i = 37 gives (0, 0, 0), as does every 60th point
    // after it.
    p.vx = (i % 5) - 2, p.vy = (i % 3) - 1, p.vz = (i % 4) - 1;
    points.push_back(p);
  }
  std::map<int, std::set<int>> seenByType;
  for (const std::string& file : {"2\n16 6 40\n" + sixteen, "3\n16 6 40\n" + sixteen,
                                  "3\n16 1 70\n" + sixteen, "2\n2 2 60\n" + Entry(1, 0, 50, 30, 200) +
                                                                  Entry(2, 0, 150, 30, 200)}) {
    WriteClipData(file);
    ClipData data;
    ClipBox box;
    const int type = ReadClipData(DataFile(paths::kClipData), CoordinateMatrix{}, data, box);
    ASSERT_NE(type, 0);
    data.geometry = SetupMirrorGeometry(data.model);
    for (const bool reverse : {false, true}) {
      data.reverseNormals = reverse;
      // Classifies the whole list in one call; each entry is then compared with the one-point
      // function for the same type.
      const std::vector<int> classes =
          ClassifyPoints(points.data(), static_cast<int>(points.size()), type, data);
      std::set<int> seen;
      for (size_t i = 0; i < points.size(); ++i) {
        const int one = type == 2 ? ClassifyByGalvoAngle(points[i], data)
                                  : ClassifyByNormal(points[i], data);
        // The first nine characters show the clip type and the start of the header, enough to name
        // the failing file.
        ASSERT_EQ(classes[i], one) << file.substr(0, 9) << " point " << i;
        seen.insert(one);
      }
      // Collected over all files and both directions of the normal, since a single setup need not
      // produce every class.
      seenByType[type].insert(seen.begin(), seen.end());
    }
  }
  // Enough variety that a difference would show: every class met by each test.
  EXPECT_EQ(seenByType[2], (std::set<int>{0, 1, 2, 3}));
  EXPECT_EQ(seenByType[3], (std::set<int>{0, 1, 2, 3}));
}

TEST_F(ClipTest, ClippingParameterComesFromThePointFileHeader) {
  EXPECT_EQ(ClipParameterOf("1"), 1);
  EXPECT_EQ(ClipParameterOf("0"), 0);
  // Text that is not a number counts as 0, so the normals stay as given.
  EXPECT_EQ(ClipParameterOf("x"), 0);
  // The parameter is the first item of the header line; leading spaces and the title after it do
  // not disturb it.
  WriteFile(DataFile(paths::kLumenarPoints), "  1 Ply book\n1,0,0,0,0,0,1,*,p\n");
  EXPECT_EQ(ReadClipParameter(DataFile(paths::kLumenarPoints)), 1);
  WriteFile(DataFile(paths::kLumenarPoints), "");
  EXPECT_EQ(ReadClipParameter(DataFile(paths::kLumenarPoints)), 0);
  // With the parameter set, normals that point away count as toward.
  WriteClipData("3\n1 1 60\n" + Entry(1, 0, 0, 0, 100));
  ClipContext context;
  context.clipParameter = 1;
  // Both points lie almost under the head, the second about 5.7 degrees off, so the direction of
  // the normals alone decides whether they are kept.
  std::vector<CadPoint> away = {Normal(Cad(1, 0, 0, 0, '*', 'p'), 0, 0, -1),
                                Normal(Cad(2, 10, 0, 0, '#', 'p'), 0, 0, -1)};
  EXPECT_EQ(Clip(away, context).written, 2);
  EXPECT_EQ(Clip(away).written, 0);
}

}  // namespace
}  // namespace kpx::projection
