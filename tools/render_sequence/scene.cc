/*
 * Holds a scene as a flat list of textured rectangles and finds the one a ray meets first.
 * make_room_scene lays out six faces and, if asked, three boxes, which add_box splits into five
 * rectangles each; all of them enter through add_plane, which checks them before storing. cast_ray
 * then tests the stored rectangles one by one and reports the nearest hit in texel coordinates,
 * which point_at turns back into a world point.
 */
#include "tools/render_sequence/scene.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <Eigen/Geometry>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/render_sequence/procedural_texture.h"

namespace kestrel {
namespace tools {

namespace {

int texel_count(double metres, double texel_size) {
    // The count is rounded and at least 8, so the real texel size can differ from the one asked
    // for: 0.02 m at 0.005 m per texel gives 8 texels of 0.0025 m, not 4. texel_u() and texel_v()
    // divide by the real count, so the image still spans the face exactly.
    return std::max(8, static_cast<int>(std::lround(metres / texel_size)));
}

std::shared_ptr<const texture> procedural(double width, double height, double texel_size,
                                          std::uint32_t seed) {
    return std::make_shared<texture>(make_procedural_texture(
        texel_count(width, texel_size), texel_count(height, texel_size), seed));
}

}  // namespace

Eigen::Vector3d textured_plane::point_at(double s, double t) const {
    return origin + (s + 0.5) * texel_u() * axis_u + (t + 0.5) * texel_v() * axis_v;
}

void scene::add_plane(const textured_plane& plane) {
    // The negated comparisons refuse NaN sizes too. The axes are not checked, yet cast_ray relies
    // on their being unit vectors at right angles.
    if (!plane.image || !(plane.width > 0.0) || !(plane.height > 0.0)) {
        throw std::invalid_argument("a plane needs a texture and a positive size");
    }
    planes_.push_back(plane);
}

void scene::add_box(const Eigen::Vector3d& centre_of_base, const Eigen::Vector3d& size,
                    double texel_size, std::uint32_t seed) {
    const Eigen::Vector3d low = centre_of_base - 0.5 * Eigen::Vector3d(size.x(), size.y(), 0.0);
    const double top = centre_of_base.z() + size.z();
    const Eigen::Vector3d down = -Eigen::Vector3d::UnitZ();
    const Eigen::Vector3d ex = Eigen::Vector3d::UnitX();
    const Eigen::Vector3d ey = Eigen::Vector3d::UnitY();
    // Side faces run counter-clockwise seen from above, each read from outside.
    const Eigen::Vector3d corners[4] = {{low.x(), low.y(), top},
                                        {low.x() + size.x(), low.y(), top},
                                        {low.x() + size.x(), low.y() + size.y(), top},
                                        {low.x(), low.y() + size.y(), top}};
    const Eigen::Vector3d directions[4] = {ex, ey, -ex, -ey};
    const double lengths[4] = {size.x(), size.y(), size.x(), size.y()};
    for (int k = 0; k < 4; ++k) {
        // Each origin is a top corner and axis_v points down, so texture row 0 lies along the top
        // edge. The five faces use seed + 1 to seed + 5; base seeds of different boxes must be at
        // least 5 apart to keep their textures distinct.
        add_plane({corners[k], directions[k], down, lengths[k], size.z(),
                   procedural(lengths[k], size.z(), texel_size, seed + 1 + k)});
    }
    add_plane({corners[3], ex, -ey, size.x(), size.y(),
               procedural(size.x(), size.y(), texel_size, seed + 5)});
}

bool scene::cast_ray(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction,
                     ray_hit& hit) const {
    bool found = false;
    // On a miss the distance stays infinite and the other fields keep what the caller passed in.
    hit.distance = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < planes_.size(); ++k) {
        const auto& plane = planes_[k];
        // The length and sign of the normal cancel in the quotient below, so a plane is hit from
        // either side.
        const Eigen::Vector3d normal = plane.axis_u.cross(plane.axis_v);
        const double facing = normal.dot(direction);
        if (std::abs(facing) < 1e-12) {
            continue;
        }
        const double distance = normal.dot(plane.origin - origin) / facing;
        // On equal distances the plane added first wins.
        if (distance <= 0.0 || distance >= hit.distance) {
            continue;
        }
        const Eigen::Vector3d local = origin + distance * direction - plane.origin;
        const double x = local.dot(plane.axis_u);
        const double y = local.dot(plane.axis_v);
        if (x < 0.0 || x >= plane.width || y < 0.0 || y >= plane.height) {
            continue;
        }
        // With texels of 0.005 m, x = 0.0125 m gives s = 2.5 - 0.5 = 2, the centre of texel 2.
        hit = {k, distance, x / plane.texel_u() - 0.5, y / plane.texel_v() - 0.5};
        found = true;
    }
    return found;
}

scene make_room_scene(const room_options& options) {
    const double l = options.length;
    const double w = options.width;
    const double h = options.height;
    const Eigen::Vector3d ex = Eigen::Vector3d::UnitX();
    const Eigen::Vector3d ey = Eigen::Vector3d::UnitY();
    const Eigen::Vector3d down = -Eigen::Vector3d::UnitZ();

    struct face {
        Eigen::Vector3d origin, axis_u, axis_v;
        double width, height;
    };
    // Walls read upright from inside the room, then the floor and the ceiling.
    const face faces[6] = {{{l, 0, h}, -ex, down, l, h}, {{l, w, h}, -ey, down, w, h},
                           {{0, w, h}, ex, down, l, h},  {{0, 0, h}, ey, down, w, h},
                           {{0, w, 0}, ex, -ey, l, w},   {{0, 0, h}, ex, ey, l, w}};

    scene room;
    for (int k = 0; k < 6; ++k) {
        const face& f = faces[k];
        std::shared_ptr<const texture> image;
        if (!options.texture_files.empty()) {
            // Files are dealt out in face order and start again when they run out: with four
            // files, the floor (k = 4) takes file 0 and the ceiling file 1. The boxes stay
            // procedural.
            const auto& path = options.texture_files[k % options.texture_files.size()];
            const cv::Mat file = cv::imread(path, cv::IMREAD_COLOR);
            if (file.empty()) {
                throw std::runtime_error("cannot read the texture image " + path);
            }
            cv::Mat resized;
            cv::resize(file, resized,
                       cv::Size(texel_count(f.width, options.texel_size),
                                texel_count(f.height, options.texel_size)),
                       0, 0, cv::INTER_AREA);
            image = std::make_shared<texture>(resized);
        } else {
            // Face seeds are offset by 0 to 500 and box seeds by 1001 to 1025, so no two surfaces
            // of a room share one.
            image = procedural(f.width, f.height, options.texel_size,
                               options.seed * 7919u + 100u * static_cast<std::uint32_t>(k));
        }
        room.add_plane({f.origin, f.axis_u, f.axis_v, f.width, f.height, image});
    }

    if (options.boxes) {
        const std::uint32_t seed = options.seed * 7919u + 1000u;
        room.add_box({0.25 * l, 0.25 * w, 0.0}, {0.6, 0.6, 0.8}, options.texel_size, seed);
        room.add_box({0.75 * l, 0.75 * w, 0.0}, {0.8, 0.5, 1.0}, options.texel_size, seed + 10);
        room.add_box({0.625 * l, 0.2 * w, 0.0}, {0.5, 0.5, 0.5}, options.texel_size, seed + 20);
    }
    return room;
}

}  // namespace tools
}  // namespace kestrel
