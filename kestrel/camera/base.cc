/*
 * Implements what all camera models share: checks of image size and frame rate, conversion between
 * enumerations and text, the common JSON entries and printed lines, and the scale of the keypoint
 * grid. Text comes in two spellings, one for the configuration (read_* functions) and one for
 * display and the map file (parse_* functions and the name tables). The tables are indexed by
 * enumeration value, so the two must keep the same order. Construction is finished by the
 * subclass, which passes its bounds to set_image_bounds().
 */
#include "kestrel/camera/base.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kestrel/util/yaml_value.h"

namespace kestrel {
namespace camera {
namespace {

// The index of the first display name equal to `text`; throws with `error_prefix` + text.
template <typename T>
T parse_display_name(const std::array<std::string, 3>& names, const std::string& text,
                     const std::string& error_prefix) {
    // The position in the table is the enumeration value: "BGR" is found at index 2 and becomes
    // color_order::BGR. The comparison is exact, including upper and lower case.
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (names[index] == text) {
            return static_cast<T>(index);
        }
    }
    throw std::runtime_error(error_prefix + text);
}

template <typename T>
const std::string& display_name(const std::array<std::string, 3>& names, const T value) {
    // at() throws std::out_of_range for a value outside the table. The returned reference points
    // into the given table, so it lives as long as that table does.
    return names.at(static_cast<std::size_t>(value));
}

}  // namespace

// The bounds start as an empty rectangle and the inverse cell sizes as NaN, so a grid position
// computed before set_image_bounds() is NaN and not a plausible cell. A failed check throws, and
// no camera object comes into being.
base::base(const std::string& name, const camera::setup_type setup_type,
           const camera::model_type model_type, const camera::color_order color_order,
           const unsigned int cols, const unsigned int rows, const double fps,
           const double focal_x_baseline, const double true_baseline,
           const unsigned int num_grid_cols, const unsigned int num_grid_rows)
    : name(name),
      setup_type(setup_type),
      model_type(model_type),
      color_order(color_order),
      cols(cols),
      rows(rows),
      fps(fps),
      focal_x_baseline(focal_x_baseline),
      true_baseline(true_baseline),
      num_grid_cols(num_grid_cols),
      num_grid_rows(num_grid_rows),
      image_bounds(0.0f, 0.0f, 0.0f, 0.0f),
      inv_cell_width(std::numeric_limits<double>::quiet_NaN()),
      inv_cell_height(std::numeric_limits<double>::quiet_NaN()) {
    spdlog::debug("CONSTRUCT: camera::base");
    // Every model divides by the image size, and frame timestamps and the keyframe interval
    // come from the frame rate.
    if (cols == 0 || rows == 0) {
        throw std::runtime_error("invalid camera parameter: the image size must not be zero, got " +
                                 std::to_string(cols) + " x " + std::to_string(rows));
    }
    // The limit itself is allowed: 65536 passes and 65537 throws.
    if (cols > max_image_size || rows > max_image_size) {
        throw std::runtime_error("invalid camera parameter: the image size must be at most " +
                                 std::to_string(max_image_size) + " x " +
                                 std::to_string(max_image_size) + ", got " + std::to_string(cols) +
                                 " x " + std::to_string(rows));
    }
    // A stream keeps small values readable in the message: 1e-9 is shown as 1e-09, where
    // std::to_string would give 0.000000.
    std::ostringstream shown_fps;
    shown_fps << fps;
    // Infinity and NaN fail the first test, zero and negative rates the second.
    if (!std::isfinite(fps) || !(fps > 0.0)) {
        throw std::runtime_error(
            "invalid camera parameter: Camera.fps must be a finite number above 0, got " +
            shown_fps.str());
    }
    if (fps > max_fps) {
        // The limit is converted to an integer so that the message shows 10000 without decimals.
        throw std::runtime_error("invalid camera parameter: Camera.fps must be at most " +
                                 std::to_string(static_cast<unsigned int>(max_fps)) + ", got " +
                                 shown_fps.str());
    }
}

base::~base() { spdlog::debug("DESTRUCT: camera::base"); }

// Accepts the configuration's spelling, with "monocular" and "stereo" in lower case but "RGBD" in
// capitals. The display name "Monocular" throws here, although parse_setup_type() accepts it.
camera::setup_type base::read_setup_type(const YAML::Node& yaml_node) {
    const auto text = util::read_required<std::string>(yaml_node, "Camera.setup");
    if (text == "monocular") {
        return camera::setup_type::Monocular;
    }
    if (text == "stereo") {
        return camera::setup_type::Stereo;
    }
    if (text == "RGBD") {
        return camera::setup_type::RGBD;
    }
    throw std::runtime_error("Invalid setup type: " + text);
}

// The model names are all lower case in the configuration, unlike the display names that
// parse_model_type() reads.
camera::model_type base::read_model_type(const YAML::Node& yaml_node) {
    const auto text = util::read_required<std::string>(yaml_node, "Camera.model");
    if (text == "perspective") {
        return camera::model_type::Perspective;
    }
    if (text == "fisheye") {
        return camera::model_type::Fisheye;
    }
    if (text == "equirectangular") {
        return camera::model_type::Equirectangular;
    }
    throw std::runtime_error("Invalid camera model: " + text);
}

// The one optional key of the three: when it is absent the images count as Gray, but a value that
// is present and unknown still throws.
camera::color_order base::read_color_order(const YAML::Node& yaml_node) {
    const auto given = util::read_optional<std::string>(yaml_node, "Camera.color_order");
    if (!given) {
        return camera::color_order::Gray;
    }
    const std::string& text = *given;
    if (text == "Gray") {
        return camera::color_order::Gray;
    }
    // The forms with an alpha channel map to the same value as those without, so the result tells
    // the order of the channels and not their number.
    if (text == "RGB" || text == "RGBA") {
        return camera::color_order::RGB;
    }
    if (text == "BGR" || text == "BGRA") {
        return camera::color_order::BGR;
    }
    throw std::runtime_error("Invalid color order: " + text);
}

// Reverses the names that common_json() writes, so the configuration's "monocular" is refused
// here. The same holds for the two parsers below, each with its own table.
camera::setup_type base::parse_setup_type(const std::string& setup_type_str) {
    return parse_display_name<camera::setup_type>(setup_type_names, setup_type_str,
                                                  "Invalid setup type: ");
}

camera::model_type base::parse_model_type(const std::string& model_type_str) {
    return parse_display_name<camera::model_type>(model_type_names, model_type_str,
                                                  "Invalid camera model: ");
}

camera::color_order base::parse_color_order(const std::string& color_order_str) {
    return parse_display_name<camera::color_order>(color_order_names, color_order_str,
                                                   "Invalid color order: ");
}

std::string base::get_setup_type_string() const {
    return display_name(setup_type_names, setup_type);
}

// Enumerations are stored as display names, which the parse_* functions turn back into values.
// Renaming a table entry would therefore make files written with the old name unreadable. The
// camera name and true_baseline are not among the entries.
nlohmann::json base::common_json() const {
    return {{"model_type", model_type_names.at(static_cast<std::size_t>(model_type))},
            {"setup_type", setup_type_names.at(static_cast<std::size_t>(setup_type))},
            {"color_order", color_order_names.at(static_cast<std::size_t>(color_order))},
            {"cols", cols},
            {"rows", rows},
            {"fps", fps},
            {"focal_x_baseline", focal_x_baseline},
            {"num_grid_cols", num_grid_cols},
            {"num_grid_rows", num_grid_rows}};
}

void base::print_common_parameters() const {
    std::cout << "- name: " << name << std::endl;
    std::cout << "- setup: " << display_name(setup_type_names, setup_type) << std::endl;
    std::cout << "- fps: " << fps << std::endl;
    std::cout << "- cols: " << cols << std::endl;
    std::cout << "- rows: " << rows << std::endl;
    std::cout << "- color: " << display_name(color_order_names, color_order) << std::endl;
    std::cout << "- model: " << display_name(model_type_names, model_type) << std::endl;
}

// Computes grid cells per pixel, so a distance from the lower bound times this factor gives a cell
// position. With 64 columns over bounds 640 pixels wide the factor is 0.1, and a point 25 pixels
// from min_x lies at 2.5, in column 2. The upper bounds must exceed the lower ones, since equal
// bounds would divide by zero.
void base::set_image_bounds(const camera::image_bounds& bounds) {
    image_bounds = bounds;
    // The extents are taken in single precision, as the bounds are stored.
    inv_cell_width = num_grid_cols / static_cast<double>(bounds.max_x - bounds.min_x);
    inv_cell_height = num_grid_rows / static_cast<double>(bounds.max_y - bounds.min_y);
}

}  // namespace camera
}  // namespace kestrel
