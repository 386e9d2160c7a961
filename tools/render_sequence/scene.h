#ifndef KESTREL_TOOLS_SCENE_H
#define KESTREL_TOOLS_SCENE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "tools/render_sequence/texture.h"

namespace kestrel {
namespace tools {

// A textured rectangle: X(x, y) = origin + x axis_u + y axis_v for 0 <= x < width,
// 0 <= y < height (metres). Texel coordinates are s = x / texel_u - 1/2, t = y / texel_v - 1/2,
// texel_u = width / texture columns, so texel i covers [i, i + 1) texel_u with its centre at s = i.
struct textured_plane {
    Eigen::Vector3d origin = Eigen::Vector3d::Zero();
    Eigen::Vector3d axis_u = Eigen::Vector3d::UnitX();
    Eigen::Vector3d axis_v = Eigen::Vector3d::UnitY();
    double width = 1.0;
    double height = 1.0;
    std::shared_ptr<const texture> image;

    double texel_u() const { return width / image->cols(); }
    double texel_v() const { return height / image->rows(); }
    // The world point of texel coordinates (s, t).
    Eigen::Vector3d point_at(double s, double t) const;
};

// The nearest surface along a ray.
struct ray_hit {
    std::size_t plane = 0;
    double distance = 0.0;  // along the unit direction
    double s = 0.0;
    double t = 0.0;
};

// A set of textured rectangles in the world frame (metres, z up for the rooms made here).
class scene {
public:
    void add_plane(const textured_plane& plane);
    // The four textured faces around and the one on top of an axis-aligned box standing on z = 0.
    void add_box(const Eigen::Vector3d& centre_of_base, const Eigen::Vector3d& size,
                 double texel_size, std::uint32_t seed);

    const std::vector<textured_plane>& planes() const { return planes_; }

    // The nearest plane that the ray from origin along the unit direction hits in front of it.
    bool cast_ray(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction,
                  ray_hit& hit) const;

private:
    std::vector<textured_plane> planes_;
};

// The default scene: an axis-aligned room [0, length] x [0, width] x [0, height] whose floor,
// ceiling and four walls carry procedural textures (or the given image files, one per plane in
// turn), with a few boxes on the floor clear of the camera paths of camera_path.h.
struct room_options {
    double length = 8.0;
    double width = 6.0;
    double height = 3.0;
    double texel_size = 0.005;  // metres per texel of the procedural textures
    bool boxes = true;
    std::uint32_t seed = 1;
    std::vector<std::string> texture_files;
};

scene make_room_scene(const room_options& options);

}  // namespace tools
}  // namespace kestrel

#endif  // KESTREL_TOOLS_SCENE_H
