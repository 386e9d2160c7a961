#ifndef KESTREL_TOOLS_RENDERER_H
#define KESTREL_TOOLS_RENDERER_H

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "tools/render_sequence/pinhole_camera.h"
#include "tools/render_sequence/scene.h"

namespace kestrel {
namespace tools {

// Renders a scene by inverse mapping: every pixel's ray (x, y, 1) in normalised camera
// coordinates (from a table, so distortion costs nothing per frame) goes through each plane's
// homography H = [tau_u R a, tau_v R b, R o + t + ...]^-1, whose third row gives 1 / depth, so the
// nearest plane wins; its texture is sampled trilinearly at the footprint |d(s, t) / d(u, v)|.
class renderer {
public:
    renderer(std::shared_ptr<const scene> world, const pinhole_camera& camera);

    const pinhole_camera& camera() const { return camera_; }
    const scene& world() const { return *world_; }

    // The 8-bit BGR image seen from the camera-to-world pose; with depth, also the z of every
    // pixel's surface point in camera coordinates (CV_32F, 0 where the ray hits nothing).
    cv::Mat render(const Eigen::Matrix4d& cam_to_world, cv::Mat* depth = nullptr) const;

    // The mean of `samples` images at poses spread evenly from `from` to `to` (rotation by
    // slerp, centre linearly): the motion blur of an exposure over that motion.
    cv::Mat render_blurred(const Eigen::Matrix4d& from, const Eigen::Matrix4d& to,
                           unsigned samples) const;

private:
    std::shared_ptr<const scene> world_;
    pinhole_camera camera_;
    std::vector<cv::Vec2f> rays_;        // normalised (x, y) per pixel, row-major
    std::vector<cv::Vec4f> row_ranges_;  // per row: min x, max x, min y, max y of its rays
};

// Adds zero-mean Gaussian noise of the given standard deviation (grey levels) to an 8-bit
// image, the same for the same seed.
void add_image_noise(cv::Mat& image, double sigma, std::uint64_t seed);

}  // namespace tools
}  // namespace kestrel

#endif  // KESTREL_TOOLS_RENDERER_H
