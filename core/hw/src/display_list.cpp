/*
 * Flattens a display list into the word array that Controller::DownloadDisplayList sends: five
 * header words, then four words per point, projection before text.
 */
#include "kpx/hw/display_list.h"

namespace kpx::hw {
namespace {

void AppendPoints(std::span<const DisplayPoint> points, std::vector<uint16_t>& words) {
  for (const DisplayPoint& p : points) words.insert(words.end(), {p.x, p.y, p.laser, p.dwell});
}

}  // namespace

std::vector<uint16_t> EncodeDisplayList(const DisplayListHeader& header,
                                        std::span<const DisplayPoint> projection,
                                        std::span<const DisplayPoint> text) {
  std::vector<uint16_t> words;
  words.reserve(kDisplayHeaderWords + kDisplayRecordWords * (projection.size() + text.size()));
  // The download takes its record count from these two size words, so each list must stay within
  // 65535 points or the narrowed count wraps.
  words.push_back(static_cast<uint16_t>(projection.size()));
  words.push_back(header.zoomRatio);
  words.push_back(header.zoomFlag ? 1 : 0);
  words.push_back(static_cast<uint16_t>(text.size()));
  words.push_back(header.textFlag ? 1 : 0);
  AppendPoints(projection, words);
  AppendPoints(text, words);
  return words;
}

}  // namespace kpx::hw
