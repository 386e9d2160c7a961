#ifndef KESTREL_CAMERA_BASE_H
#define KESTREL_CAMERA_BASE_H

#include <array>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>
#include <Eigen/Core>
#include <Eigen/StdVector>
#include <nlohmann/json.hpp>
#include <opencv2/core/types.hpp>

namespace kestrel {
namespace camera {

enum class setup_type { Monocular = 0, Stereo = 1, RGBD = 2 };
enum class model_type { Perspective = 0, Fisheye = 1, Equirectangular = 2 };
enum class color_order { Gray = 0, RGB = 1, BGR = 2 };

// Display names, indexed by the enumeration value; used for printing, the map file and parsing.
const std::array<std::string, 3> setup_type_names = {{"Monocular", "Stereo", "RGBD"}};
const std::array<std::string, 3> model_type_names = {{"Perspective", "Fisheye", "Equirectangular"}};
const std::array<std::string, 3> color_order_names = {{"Gray", "RGB", "BGR"}};

// The rectangle of the undistorted image plane (pixels) inside which reprojections are visible.
struct image_bounds {
    image_bounds() = default;
    image_bounds(const float min_x, const float max_x, const float min_y, const float max_y)
        : min_x(min_x), max_x(max_x), min_y(min_y), max_y(max_y) {}

    float min_x = 0.0f;
    float max_x = 0.0f;
    float min_y = 0.0f;
    float max_y = 0.0f;
};

using eigen_alloc_vector_3d =
    std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>>;

// The camera model interface: identity and image geometry of a camera, and the operations that
// move between distorted pixels, undistorted pixels, unit bearing vectors and world points.
// Models are immutable after construction and shared by all threads without locks.
class base {
public:
    base(const std::string& name, camera::setup_type setup_type, camera::model_type model_type,
         camera::color_order color_order, unsigned int cols, unsigned int rows, double fps,
         double focal_x_baseline, double true_baseline, unsigned int num_grid_cols,
         unsigned int num_grid_rows);

    virtual ~base();

    base(const base&) = delete;
    base& operator=(const base&) = delete;

    // Readers of `Camera.setup`, `Camera.model` and `Camera.color_order` from the root node.
    static camera::setup_type read_setup_type(const YAML::Node& yaml_node);
    static camera::model_type read_model_type(const YAML::Node& yaml_node);
    static camera::color_order read_color_order(const YAML::Node& yaml_node);

    // Parsers of the display names, as stored in the map file.
    static camera::setup_type parse_setup_type(const std::string& setup_type_str);
    static camera::model_type parse_model_type(const std::string& model_type_str);
    static camera::color_order parse_color_order(const std::string& color_order_str);

    std::string get_setup_type_string() const;

    // Prints the lines every model shares; each `print_parameters` starts with them.
    void print_common_parameters() const;

    virtual void print_parameters() const = 0;

    virtual camera::image_bounds compute_image_bounds() const = 0;

    virtual cv::KeyPoint undistort_keypoint(const cv::KeyPoint& dist_keypt) const = 0;
    virtual void undistort_keypoints(const std::vector<cv::KeyPoint>& dist_keypts,
                                     std::vector<cv::KeyPoint>& undist_keypts) const = 0;

    virtual Eigen::Vector3d convert_keypoint_to_bearing(const cv::KeyPoint& undist_keypt) const = 0;
    virtual void convert_keypoints_to_bearings(const std::vector<cv::KeyPoint>& undist_keypts,
                                               eigen_alloc_vector_3d& bearings) const = 0;

    virtual cv::KeyPoint convert_bearing_to_keypoint(const Eigen::Vector3d& bearing) const = 0;
    virtual void convert_bearings_to_keypoints(const eigen_alloc_vector_3d& bearings,
                                               std::vector<cv::KeyPoint>& undist_keypts) const = 0;

    // Projects a world point with the world-to-camera rotation and translation; false when it
    // lies behind the camera or outside the image bounds.
    virtual bool reproject_to_image(const Eigen::Matrix3d& rot_cw, const Eigen::Vector3d& trans_cw,
                                    const Eigen::Vector3d& pos_w, Eigen::Vector2d& reproj,
                                    float& x_right) const = 0;
    virtual bool reproject_to_bearing(const Eigen::Matrix3d& rot_cw,
                                      const Eigen::Vector3d& trans_cw, const Eigen::Vector3d& pos_w,
                                      Eigen::Vector3d& reproj) const = 0;

    virtual nlohmann::json to_json() const = 0;

    const std::string name;
    const camera::setup_type setup_type;
    const camera::model_type model_type;
    const camera::color_order color_order;
    // The largest image width and height: beyond it pixel coordinates lose their precision in
    // the single-precision keypoints.
    static constexpr unsigned int max_image_size = 1u << 16;
    // The highest frame rate: tracking counts frames in units of the rate (unsigned).
    static constexpr double max_fps = 10000.0;

    const unsigned int cols;
    const unsigned int rows;
    const double fps;
    const double focal_x_baseline;
    const double true_baseline;
    const unsigned int num_grid_cols;
    const unsigned int num_grid_rows;

    // Set by the subclass constructor.
    camera::image_bounds image_bounds;
    double inv_cell_width;
    double inv_cell_height;

protected:
    // The configuration entries every model's `to_json` starts with: the model, setup and colour
    // order names, the image size, the frame rate, the baseline and the grid size.
    nlohmann::json common_json() const;

    // Sets `image_bounds` and the inverse grid-cell sizes; called by every subclass constructor.
    void set_image_bounds(const camera::image_bounds& bounds);
};

}  // namespace camera
}  // namespace kestrel

#endif  // KESTREL_CAMERA_BASE_H
