#ifndef KESTREL_TOOLS_PHOTO_TILES_H
#define KESTREL_TOOLS_PHOTO_TILES_H

#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace kestrel {
namespace tools {

// Pictures for several walls from a few photographs: each photograph is cut into side by side,
// non-overlapping tiles of the given width-to-height aspect, as high as the photograph (or as
// wide, for a narrow one), centred on it; every tile is scored by the FAST corners of its middle
// band (where a camera at eye height looks) at the size it is shown, and the `count` best tiles
// are returned, resized, in an order that takes the photographs in turn (the one with the best
// tile first) so that neighbouring walls show different ones. Throws std::runtime_error for a
// file that cannot be read and std::invalid_argument when the photographs give fewer tiles than
// asked.
std::vector<cv::Mat> cut_photo_tiles(const std::vector<std::string>& files, double aspect,
                                     std::size_t count, const cv::Size& tile_size);

}  // namespace tools
}  // namespace kestrel

#endif  // KESTREL_TOOLS_PHOTO_TILES_H
