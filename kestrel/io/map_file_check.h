#ifndef KESTREL_IO_MAP_FILE_CHECK_H
#define KESTREL_IO_MAP_FILE_CHECK_H

#include <nlohmann/json.hpp>

namespace kestrel {
namespace io {

// The largest id counter a map file may hold: ids are read back as signed 32-bit values.
constexpr long long max_id_counter = 2147483647;

// Checks the parts of a decoded map file that the object decoders cannot check safely, before
// anything of the map is replaced: the top-level value is a map holding the three sections as
// maps and the three counters as numbers, every keyframe, landmark and camera entry is a map,
// every real is finite (and within single precision in keyframes), and every integer field holds an
// integer or a real within the 64-bit range, which is replaced by the integer truncated toward zero
// (readers then keep its low 32 bits). A keyframe also needs 1 to 64 pyramid levels, a finite scale
// factor above 1, keypoint octaves below its level count and a unit quaternion. Keys of keyframes
// and landmarks must be ids as the writer forms them, every landmark's reference keyframe must be
// in the file, and the keyframe graph must be whole: spanning parents, children and loop edges
// name other keyframes of the file, and the spanning tree has no cycle and reaches every keyframe
// from the origin (keyframe 0), with each child naming the parent that lists it. The id counters
// lie within 0 to `max_id_counter` and descriptor words within 4 bytes. Throws
// std::runtime_error naming the object, field and fault.
void check_map_file(nlohmann::json& root);

}  // namespace io
}  // namespace kestrel

#endif  // KESTREL_IO_MAP_FILE_CHECK_H
