/*
 * Turns a scene of textured planes and a camera pose into an image, and optionally a depth map.
 * The constructor tabulates one ray per pixel and the extent of each row's rays; render() then
 * reduces the planes to homographies with bounding boxes, discards those that miss a row, and
 * picks the nearest hit for each pixel. The tables and views are only read while the rows are
 * filled in parallel, each row writing its own pixels. Motion blur averages several such renders,
 * and image noise is a separate step on a finished picture.
 */
#include "tools/render_sequence/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace kestrel {
namespace tools {

namespace {

// Per frame and plane: the homography from normalised rays to texel coordinates and the
// bounding box of the plane's image in normalised coordinates.
struct plane_view {
    // Not owned: the scene's plane holds the texture, so a view must not outlive the scene it was
    // built from.
    const texture* image;
    float h[9];
    float min_x, max_x, min_y, max_y;
    float max_s, max_t;  // texel coordinates of the far edges
};

// Keeps the division by z in clipped_bounds() finite and positive for planes that reach behind the
// camera.
constexpr double near_depth = 1e-3;

// log2 of a positive float, exact at powers of two and linear in between (the exponent plus the
// mantissa's fraction): continuous and monotonic, which is all that choosing pyramid levels needs.
float fast_log2(float value) {
    // Copying the bits reads the float as an integer without breaking aliasing rules. For 1.5 the
    // scaled bits are 127.5, giving 0.5 where the true log2 is 0.585; for 4 they are 129, giving
    // exactly 2.
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return static_cast<float>(bits) * (1.0f / (1u << 23)) - 127.0f;
}

// The polygon of the plane in camera coordinates clipped to z >= near_depth (Sutherland-Hodgman
// against one plane), projected; false when nothing is left.
bool clipped_bounds(const Eigen::Vector3d (&corners)[4], plane_view& view) {
    std::vector<Eigen::Vector3d> clipped;
    for (int k = 0; k < 4; ++k) {
        const Eigen::Vector3d& a = corners[k];
        const Eigen::Vector3d& b = corners[(k + 1) % 4];
        const bool a_in = a.z() >= near_depth;
        const bool b_in = b.z() >= near_depth;
        if (a_in) {
            clipped.push_back(a);
        }
        if (a_in != b_in) {
            // The ends lie on opposite sides of the near plane, so the divisor cannot be zero.
            // With a.z = -1 and b.z = 1, w = 1.001 / 2 = 0.5005, just past the middle.
            const double w = (near_depth - a.z()) / (b.z() - a.z());
            clipped.push_back(a + w * (b - a));
        }
    }
    if (clipped.empty()) {
        return false;
    }
    view.min_x = view.min_y = std::numeric_limits<float>::max();
    view.max_x = view.max_y = std::numeric_limits<float>::lowest();
    for (const auto& p : clipped) {
        const auto x = static_cast<float>(p.x() / p.z());
        const auto y = static_cast<float>(p.y() / p.z());
        view.min_x = std::min(view.min_x, x);
        view.max_x = std::max(view.max_x, x);
        view.min_y = std::min(view.min_y, y);
        view.max_y = std::max(view.max_y, y);
    }
    return true;
}

std::vector<plane_view> plane_views(const scene& world, const Eigen::Matrix4d& cam_to_world,
                                    float margin) {
    // The inverse of a rigid pose: the transpose undoes the rotation only if that block is
    // orthonormal, so a pose with scale in it would give a wrong view.
    const Eigen::Matrix3d rotation = cam_to_world.block<3, 3>(0, 0).transpose();
    const Eigen::Vector3d translation = -rotation * cam_to_world.block<3, 1>(0, 3);
    std::vector<plane_view> views;
    for (const auto& plane : world.planes()) {
        const Eigen::Vector3d a = rotation * plane.axis_u * plane.texel_u();
        const Eigen::Vector3d b = rotation * plane.axis_v * plane.texel_v();
        const Eigen::Vector3d o = rotation * plane.origin + translation;
        Eigen::Matrix3d g;
        // The columns of g take (s, t, 1) to a point in camera coordinates. The half-texel shift
        // puts the centre of the first texel at (0, 0), so the plane's near edges lie at -0.5.
        g << a, b, o + 0.5 * (a + b);
        // det g / (|a| |b|) is the camera's distance from the plane: a plane through the centre
        // of projection is seen edge-on and covers no pixel.
        if (std::abs(g.determinant()) < 1e-9 * a.norm() * b.norm()) {
            continue;
        }
        const Eigen::Vector3d u_edge = rotation * plane.axis_u * plane.width;
        const Eigen::Vector3d v_edge = rotation * plane.axis_v * plane.height;
        const Eigen::Vector3d corners[4] = {o, o + u_edge, o + u_edge + v_edge, o + v_edge};
        plane_view view;
        if (!clipped_bounds(corners, view)) {
            continue;
        }
        // Widening the box only lets more rays through to the texel test in render(), which
        // decides the hit; it keeps rounding in the box from dropping pixels at a plane's border.
        view.min_x -= margin;
        view.max_x += margin;
        view.min_y -= margin;
        view.max_y += margin;
        // As g (s, t, 1) = z (x, y, 1), the inverse takes a ray to (s, t, 1) / z. Its third
        // component is therefore the inverse depth, which render() uses both to compare planes and
        // to divide.
        const Eigen::Matrix3d h = g.inverse();
        for (int k = 0; k < 9; ++k) {
            view.h[k] = static_cast<float>(h(k / 3, k % 3));
        }
        view.image = plane.image.get();
        // Follows from the same half-texel shift: a picture 8 texels wide covers s from -0.5 up to
        // 7.5.
        view.max_s = static_cast<float>(plane.image->cols()) - 0.5f;
        view.max_t = static_cast<float>(plane.image->rows()) - 0.5f;
        views.push_back(view);
    }
    return views;
}

}  // namespace

renderer::renderer(std::shared_ptr<const scene> world, const pinhole_camera& camera)
    : world_(std::move(world)), camera_(camera) {
    // Tests the member, since the parameter has already been moved from.
    if (!world_ || camera_.cols == 0 || camera_.rows == 0) {
        throw std::invalid_argument("the renderer needs a scene and a non-empty image size");
    }
    const std::size_t count = static_cast<std::size_t>(camera_.cols) * camera_.rows;
    std::vector<cv::Point2f> pixels(count);
    for (unsigned r = 0; r < camera_.rows; ++r) {
        for (unsigned c = 0; c < camera_.cols; ++c) {
            pixels[r * camera_.cols + c] =
                cv::Point2f(static_cast<float>(c), static_cast<float>(r));
        }
    }
    std::vector<cv::Point2f> normalised(count);
    if (camera_.has_distortion()) {
        const cv::Matx33d k(camera_.fx, 0, camera_.cx, 0, camera_.fy, camera_.cy, 0, 0, 1);
        const cv::Vec<double, 5> d(camera_.k1, camera_.k2, camera_.p1, camera_.p2, camera_.k3);
        // Distortion is undone by iteration, up to 100 rounds per pixel, which is affordable
        // because it happens once here. Without a new projection matrix the results stay in
        // normalised coordinates, as in the other branch.
        cv::undistortPoints(
            pixels, normalised, k, d, cv::noArray(), cv::noArray(),
            cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-12));
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            normalised[i] =
                cv::Point2f(static_cast<float>((pixels[i].x - camera_.cx) / camera_.fx),
                            static_cast<float>((pixels[i].y - camera_.cy) / camera_.fy));
        }
    }
    rays_.resize(count);
    row_ranges_.resize(camera_.rows);
    for (unsigned r = 0; r < camera_.rows; ++r) {
        // Starts inverted, so that the first ray sets both ends. Distortion can bend a row, so y
        // needs a range as well as x.
        cv::Vec4f range(std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                        std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest());
        for (unsigned c = 0; c < camera_.cols; ++c) {
            const cv::Point2f& p = normalised[r * camera_.cols + c];
            rays_[r * camera_.cols + c] = cv::Vec2f(p.x, p.y);
            range[0] = std::min(range[0], p.x);
            range[1] = std::max(range[1], p.x);
            range[2] = std::min(range[2], p.y);
            range[3] = std::max(range[3], p.y);
        }
        row_ranges_[r] = range;
    }
}

cv::Mat renderer::render(const Eigen::Matrix4d& cam_to_world, cv::Mat* depth) const {
    const auto views = plane_views(*world_, cam_to_world, static_cast<float>(1.0 / camera_.fx));
    const int cols = static_cast<int>(camera_.cols);
    const int rows = static_cast<int>(camera_.rows);
    cv::Mat image(rows, cols, CV_8UC3);
    if (depth != nullptr) {
        depth->create(rows, cols, CV_32F);
    }
    // Footprint of a pixel: d(s, t)/d(x, y) scaled by the pixel size in normalised units.
    const auto inv_fx2 = static_cast<float>(1.0 / (camera_.fx * camera_.fx));
    const auto inv_fy2 = static_cast<float>(1.0 / (camera_.fy * camera_.fy));

    cv::parallel_for_(
        cv::Range(0, rows),
        [&](const cv::Range& range) {
            // One list per stripe, so threads share no mutable state; clearing it for each row
            // keeps its memory.
            std::vector<const plane_view*> candidates;
            for (int r = range.start; r < range.end; ++r) {
                const cv::Vec4f& bounds = row_ranges_[r];
                candidates.clear();
                for (const auto& view : views) {
                    // Two boxes overlap unless one ends before the other begins, on either axis.
                    // This cheap test spares the pixels of the row from planes that none of them
                    // can hit.
                    if (view.max_x >= bounds[0] && view.min_x <= bounds[1] &&
                        view.max_y >= bounds[2] && view.min_y <= bounds[3]) {
                        candidates.push_back(&view);
                    }
                }
                auto* out = image.ptr<std::uint8_t>(r);
                float* z_out = depth != nullptr ? depth->ptr<float>(r) : nullptr;
                const cv::Vec2f* ray = rays_.data() + static_cast<std::size_t>(r) * cols;
                for (int c = 0; c < cols; ++c) {
                    const float x = ray[c][0];
                    const float y = ray[c][1];
                    const plane_view* best = nullptr;
                    float best_w = 0.0f;
                    float best_s = 0.0f;
                    float best_t = 0.0f;
                    for (const plane_view* v : candidates) {
                        if (x < v->min_x || x > v->max_x || y < v->min_y || y > v->max_y) {
                            continue;
                        }
                        const float* h = v->h;
                        const float w = h[6] * x + h[7] * y + h[8];
                        // w is the inverse depth, so larger is nearer: after a hit at 2 m (0.5), a
                        // plane at 4 m (0.25) is skipped. Starting from 0 also rejects points
                        // behind the camera, and on a tie the earlier plane stays.
                        if (w <= best_w) {
                            continue;
                        }
                        // The texel bounds tested on the numerators (w > 0): no division for
                        // the planes that lose.
                        const float s_w = h[0] * x + h[1] * y + h[2];
                        const float t_w = h[3] * x + h[4] * y + h[5];
                        if (s_w < -0.5f * w || s_w >= v->max_s * w || t_w < -0.5f * w ||
                            t_w >= v->max_t * w) {
                            continue;
                        }
                        best = v;
                        best_w = w;
                        best_s = s_w;
                        best_t = t_w;
                    }
                    if (best == nullptr) {
                        out[3 * c] = out[3 * c + 1] = out[3 * c + 2] = 0;
                        if (z_out != nullptr) {
                            z_out[c] = 0.0f;
                        }
                        continue;
                    }
                    const float* h = best->h;
                    const float inv = 1.0f / best_w;
                    best_s *= inv;
                    best_t *= inv;
                    // Quotient rule on s = s_w / w: the derivative along x is (h[0] - s h[6]) / w.
                    // It needs best_s and best_t already divided by w, so these lines must follow
                    // the two above.
                    const float dsdx = (h[0] - best_s * h[6]) * inv;
                    const float dtdx = (h[3] - best_t * h[6]) * inv;
                    const float dsdy = (h[1] - best_s * h[7]) * inv;
                    const float dtdy = (h[4] - best_t * h[7]) * inv;
                    // The longer of the pixel's two steps in texture space, squared. A step of 4
                    // texels gives 16, and half its log2 is level 2, which saves a square root; at
                    // one texel or less the finest level is used.
                    const float footprint2 = std::max((dsdx * dsdx + dtdx * dtdx) * inv_fx2,
                                                      (dsdy * dsdy + dtdy * dtdy) * inv_fy2);
                    const float lod = footprint2 > 1.0f ? 0.5f * fast_log2(footprint2) : 0.0f;
                    best->image->sample(best_s, best_t, lod, out + 3 * c);
                    if (z_out != nullptr) {
                        // The rays have z = 1, so this is depth along the optical axis, not
                        // distance along the ray.
                        z_out[c] = inv;
                    }
                }
            }
        },
        // Small stripes of rows, so that a busy core delays the frame little.
        std::max(1.0, rows / 8.0));
    return image;
}

cv::Mat renderer::render_blurred(const Eigen::Matrix4d& from, const Eigen::Matrix4d& to,
                                 unsigned samples) const {
    // Also keeps samples - 1 below from being zero. A single sample shows the end of the motion,
    // not its middle.
    if (samples <= 1) {
        return render(to);
    }
    const Eigen::Quaterniond q_from(Eigen::Matrix3d(from.block<3, 3>(0, 0)));
    const Eigen::Quaterniond q_to(Eigen::Matrix3d(to.block<3, 3>(0, 0)));
    // Floating point, because sums of 8-bit images would overflow 8 bits from the second sample
    // on.
    cv::Mat sum(static_cast<int>(camera_.rows), static_cast<int>(camera_.cols), CV_32FC3,
                cv::Scalar::all(0));
    for (unsigned k = 0; k < samples; ++k) {
        // Both end poses are included: 5 samples give w = 0, 0.25, 0.5, 0.75 and 1.
        const double w = static_cast<double>(k) / static_cast<double>(samples - 1);
        Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
        pose.block<3, 3>(0, 0) = q_from.slerp(w, q_to).toRotationMatrix();
        pose.block<3, 1>(0, 3) = (1.0 - w) * from.block<3, 1>(0, 3) + w * to.block<3, 1>(0, 3);
        cv::accumulate(render(pose), sum);
    }
    cv::Mat image;
    sum.convertTo(image, CV_8UC3, 1.0 / samples);
    return image;
}

void add_image_noise(cv::Mat& image, double sigma, std::uint64_t seed) {
    if (sigma <= 0.0) {
        return;
    }
    cv::RNG rng(seed);
    // Signed 16-bit, so that negative noise survives until it is added.
    cv::Mat noise(image.size(), CV_MAKETYPE(CV_16S, image.channels()));
    rng.fill(noise, cv::RNG::NORMAL, 0.0, sigma);
    cv::Mat sum;
    image.convertTo(sum, noise.type());
    sum += noise;
    // Saturates on the way back to the image's own type: in 8 bits, 250 + 10 becomes 255 and 3 - 5
    // becomes 0, rather than wrapping round.
    sum.convertTo(image, image.type());
}

}  // namespace tools
}  // namespace kestrel
