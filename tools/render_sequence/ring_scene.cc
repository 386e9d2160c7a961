#include "tools/render_sequence/ring_scene.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "tools/render_sequence/photo_tiles.h"
#include "tools/render_sequence/procedural_texture.h"

namespace kestrel {
namespace tools {

namespace {

int texel_count(const double metres, const double texel_size) {
    return std::max(8, static_cast<int>(std::lround(metres / texel_size)));
}

// A wall from its top corner at the left, as read from the side it faces, along `right`.
struct wall {
    Eigen::Vector3d top_left;
    Eigen::Vector3d right;
    double length;
};

// Each wall cut into segments of about the segment length, in order along it.
std::vector<textured_plane> cut_into_segments(const wall (&walls)[4], const ring_options& options) {
    std::vector<textured_plane> segments;
    for (const wall& side : walls) {
        const int count =
            std::max(1, static_cast<int>(std::lround(side.length / options.segment_length)));
        const double length = side.length / count;
        for (int k = 0; k < count; ++k) {
            segments.push_back({side.top_left + k * length * side.right, side.right,
                                -Eigen::Vector3d::UnitZ(), length, options.height, nullptr});
        }
    }
    return segments;
}

}  // namespace

scene make_ring_scene(const ring_options& options) {
    if (!(options.block_length > 0.0) || !(options.block_width > 0.0) ||
        !(options.corridor_width > 0.0) || !(options.height > 0.0) ||
        !(options.segment_length > 0.0) || !(options.texel_size > 0.0)) {
        throw std::invalid_argument(
            "the ring needs a block, a corridor, a height, a segment "
            "length and a texel size above zero");
    }
    const double l = options.length();
    const double w = options.width();
    const double h = options.height;
    const Eigen::Vector2d lo = options.block_min();
    const Eigen::Vector2d hi = options.block_max();
    const Eigen::Vector3d ex = Eigen::Vector3d::UnitX();
    const Eigen::Vector3d ey = Eigen::Vector3d::UnitY();

    // The outer walls read from the corridor, then the block's faces read from it, each in
    // counter-clockwise order seen from above.
    const wall outer_walls[4] = {
        {{l, 0, h}, -ex, l}, {{l, w, h}, -ey, w}, {{0, w, h}, ex, l}, {{0, 0, h}, ey, w}};
    const wall block_faces[4] = {{{lo.x(), lo.y(), h}, ex, hi.x() - lo.x()},
                                 {{hi.x(), lo.y(), h}, ey, hi.y() - lo.y()},
                                 {{hi.x(), hi.y(), h}, -ex, hi.x() - lo.x()},
                                 {{lo.x(), hi.y(), h}, -ey, hi.y() - lo.y()}};
    const std::vector<textured_plane> outer = cut_into_segments(outer_walls, options);
    const std::vector<textured_plane> block = cut_into_segments(block_faces, options);

    // The block's segments show the photograph tiles, so that a camera looking at the block from
    // the corridor sees about half a photograph at a time.
    std::vector<cv::Mat> tiles;
    if (!options.texture_files.empty()) {
        tiles = cut_photo_tiles(options.texture_files, options.segment_length / h, block.size(),
                                cv::Size(texel_count(options.segment_length, options.texel_size),
                                         texel_count(h, options.texel_size)));
    }
    const std::uint32_t seed = options.seed * 7919u + 5000u;
    scene ring;
    std::uint32_t k = 0;
    for (const std::vector<textured_plane>* walls : {&block, &outer}) {
        for (textured_plane segment : *walls) {
            segment.image = std::make_shared<texture>(
                k < tiles.size()
                    ? tiles[k]
                    : make_procedural_texture(texel_count(segment.width, options.texel_size),
                                              texel_count(h, options.texel_size), seed + 100u * k));
            ring.add_plane(segment);
            ++k;
        }
    }
    // Floor and ceiling over the whole room; the block hides what lies under and over it.
    const textured_plane floor{{0, w, 0}, ex, -ey, l, w, nullptr};
    const textured_plane ceiling{{0, 0, h}, ex, ey, l, w, nullptr};
    std::uint32_t surface_seed = seed + 90000u;
    for (textured_plane surface : {floor, ceiling}) {
        surface.image = std::make_shared<texture>(
            make_procedural_texture(texel_count(l, options.texel_size),
                                    texel_count(w, options.texel_size), surface_seed++));
        ring.add_plane(surface);
    }
    return ring;
}

}  // namespace tools
}  // namespace kestrel
