#ifndef KESTREL_IO_MAP_FILE_LAYOUT_H
#define KESTREL_IO_MAP_FILE_LAYOUT_H

#include <cstddef>

namespace kestrel {
namespace io {

// Checks the layout of a map file's bytes before they are decoded, in one pass that allocates
// nothing in proportion to the counts the file declares: every map holds only the keys of its
// kind of object, each once, and all of the keys of a keyframe, keypoint and landmark; arrays
// and maps sit only where the file has them; the per-keypoint arrays of a keyframe hold
// "n_keypts" elements; "rot_cw", "trans_cw", "pos_w", "pt" and the undistorted keypoints have
// 4, 3, 3, 2 and 2 numbers and descriptor rows 8; a keyframe names at most as many other
// keyframes as the file holds. Since each element the decoded value will hold then costs bytes
// of the file, decoding takes memory in proportion to the file's size, whatever its counts say.
// Scalars are left to the later checks. Throws std::runtime_error naming the object and field;
// bytes that are not MessagePack are left to the decoder to report.
void check_map_file_layout(const char* data, std::size_t size);

}  // namespace io
}  // namespace kestrel

#endif  // KESTREL_IO_MAP_FILE_LAYOUT_H
