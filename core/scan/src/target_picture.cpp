/*
 * Turns a raster's grid of returns into a small square picture of digits with a cross on the
 * returns' mean position. The caller may first fill lines or drop lone returns, both in place;
 * PictureFromMask then thins the mask, orients it and writes one digit per cell with no line
 * breaks. PictureFileText adds the breaks for a file.
 */
#include "kpx/scan/target_picture.h"

#include <cmath>

namespace kpx::scan {

void FillInTarget(Mask& mask) {
  for (int line = 0; line < mask.lines; ++line) {
    int first = -1, last = -1;
    for (int c = 0; c < mask.columns; ++c) {
      if (mask.at(line, c) == 0) continue;
      if (first < 0) first = c;
      last = c;
    }
    // Returns at cells 2 and 5 become a run from 2 through 5; an empty line leaves first at -1 and
    // stays empty.
    for (int c = first; first >= 0 && c <= last; ++c) mask.at(line, c) = 1;
  }
}

void TruncateTarget(Mask& mask) {
  // Judged on the mask as it was, so that clearing one cell does not clear
  // its neighbours in turn.
  const Mask before = mask;
  for (int line = 0; line < mask.lines; ++line) {
    for (int c = 0; c < mask.columns; ++c) {
      if (before.at(line, c) == 0) continue;
      const bool above = line > 0 && before.at(line - 1, c) != 0;
      const bool below = line + 1 < mask.lines && before.at(line + 1, c) != 0;
      if (!above && !below) mask.at(line, c) = 0;
    }
  }
}

std::string PictureFromMask(const Mask& mask, bool linesAlongY) {
  // Cells are picked, not averaged, and one stride serves both axes: the mask must be square, its
  // side a multiple of kPictureSide.
  const int every = mask.lines / kPictureSide;
  Mask picture(kPictureSide, kPictureSide);
  for (int a = 0; a < kPictureSide; ++a) {
    for (int b = 0; b < kPictureSide; ++b) {
      const uint8_t cell = mask.at(a * every, b * every) ? 1 : 0;
      // Either way rows come from y and columns from x, both reversed, so high coordinates land at
      // the top left.
      if (linesAlongY)
        picture.at(kPictureSide - 1 - b, kPictureSide - 1 - a) = cell;
      else
        picture.at(kPictureSide - 1 - a, kPictureSide - 1 - b) = cell;
    }
  }

  long rowSum = 0, columnSum = 0, returns = 0;
  for (int r = 0; r < kPictureSide; ++r)
    for (int c = 0; c < kPictureSide; ++c)
      if (picture.at(r, c) == 1) rowSum += r, columnSum += c, ++returns;
  // Without a return in the cut-down picture the cross marks its middle.
  const int row = returns ? static_cast<int>(std::lround(double(rowSum) / returns)) : kPictureSide / 2;
  const int column = returns ? static_cast<int>(std::lround(double(columnSum) / returns)) : kPictureSide / 2;
  for (int i = 0; i < kPictureSide; ++i) {
    // Adding 2 keeps returns readable under the cross: 0 becomes 2, 1 becomes 3.
    picture.at(row, i) += 2;
    if (i != row) picture.at(i, column) += 2;
  }
  picture.at(row, column) = 3;

  std::string text(kPictureCells, '0');
  for (int i = 0; i < kPictureCells; ++i) text[i] = static_cast<char>('0' + picture.cells[i]);
  return text;
}

std::string PictureFileText(std::string_view picture) {
  std::string out;
  out.reserve(picture.size() + picture.size() / kPictureSide);
  for (size_t i = 0; i < picture.size(); i += kPictureSide) {
    out.append(picture.substr(i, kPictureSide));
    out.push_back('\n');
  }
  return out;
}

}  // namespace kpx::scan
