// The target picture: the raster's hit mask cut down to 52 x 52 cells with a
// cross through the middle of the returns, held as 2704 digit characters,
// row after row: 0 no return, 1 return, 2 on the cross without return, 3 on
// the cross with return (the centre cell is always 3).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kpx::scan {

inline constexpr int kPictureSide = 52;
inline constexpr int kPictureCells = kPictureSide * kPictureSide;  // 2704

// A square or rectangular mask of cells, line after line.
struct Mask {
  int lines = 0;
  int columns = 0;
  std::vector<uint8_t> cells;

  Mask() = default;
  Mask(int lineCount, int columnCount)
      : lines(lineCount), columns(columnCount), cells(static_cast<size_t>(lineCount) * columnCount, 0) {}
  uint8_t& at(int line, int column) { return cells[static_cast<size_t>(line) * columns + column]; }
  uint8_t at(int line, int column) const { return cells[static_cast<size_t>(line) * columns + column]; }
};

// In each line every cell between the first and the last return becomes a
// return: a hollow target becomes a disc.
void FillInTarget(Mask& mask);

// Clears a return whose neighbours in the line above and the line below are
// both empty (single-line specks and the lag's frayed line ends); the first
// line looks only below, the last only above.
void TruncateTarget(Mask& mask);

// The 52 x 52 picture from a side x side mask (side a multiple of 52): every
// (side / 52)-th cell, in reverse line and column order (transposed when the
// lines ran along y), with the cross drawn through the mean return.
std::string PictureFromMask(const Mask& mask, bool linesAlongY);

// The picture as its file holds it: 52 lines of 52 characters.
std::string PictureFileText(std::string_view picture);

}  // namespace kpx::scan
