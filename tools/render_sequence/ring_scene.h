#ifndef KESTREL_TOOLS_RING_SCENE_H
#define KESTREL_TOOLS_RING_SCENE_H

#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "tools/render_sequence/scene.h"

namespace kestrel {
namespace tools {

// A corridor loop: a room [0, length()] x [0, width()] x [0, height] with a block standing from
// floor to ceiling in its middle, a corridor of corridor_width all round it. From anywhere in
// the corridor the block hides the far side, so a camera going round sees where it started only
// when it comes back. The walls of both are cut into segments of about segment_length, each with
// a picture of its own: the block's segments a tile of one of the image files (when given), the
// others, the floor and the ceiling procedural textures.
struct ring_options {
    double block_length = 3.0;  // along x
    double block_width = 1.8;   // along y
    double corridor_width = 2.0;
    double height = 2.5;
    double segment_length = 1.5;
    double texel_size = 0.005;  // metres per texel of the wall and floor pictures
    std::uint32_t seed = 1;
    std::vector<std::string> texture_files;

    double length() const { return block_length + 2.0 * corridor_width; }
    double width() const { return block_width + 2.0 * corridor_width; }
    // The block's corners nearest to and farthest from the origin, on the floor.
    Eigen::Vector2d block_min() const { return {corridor_width, corridor_width}; }
    Eigen::Vector2d block_max() const {
        return {corridor_width + block_length, corridor_width + block_width};
    }
};

// The wall segments (the block's faces, then the outer walls, each read from the corridor), the
// floor and the ceiling. Throws std::invalid_argument for a size that leaves no corridor or no
// block, and std::runtime_error for an image file that cannot be read.
scene make_ring_scene(const ring_options& options);

}  // namespace tools
}  // namespace kestrel

#endif  // KESTREL_TOOLS_RING_SCENE_H
