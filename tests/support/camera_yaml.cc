/*
 * Builds camera settings as YAML text, one `key: value` per line, and edits such text line by line
 * without a YAML parser. The three builders return fixed texts, and with_key derives a variant
 * from one of them. Since it takes and returns a string, calls can be nested to change several
 * keys.
 */
#include "tests/support/camera_yaml.h"

#include <sstream>

namespace kestrel {
namespace testing {

std::string perspective_camera_yaml() {
    return "Camera.name: \"test camera\"\n"
           "Camera.setup: \"monocular\"\n"
           "Camera.model: \"perspective\"\n"
           "Camera.fx: 500.0\n"
           "Camera.fy: 510.0\n"
           "Camera.cx: 320.0\n"
           "Camera.cy: 240.0\n"
           "Camera.k1: 0.0\n"
           "Camera.k2: 0.0\n"
           "Camera.p1: 0.0\n"
           "Camera.p2: 0.0\n"
           "Camera.k3: 0.0\n"
           "Camera.fps: 30.0\n"
           "Camera.cols: 640\n"
           "Camera.rows: 480\n"
           "Camera.color_order: \"BGR\"\n";
}

std::string fisheye_camera_yaml() {
    return "Camera.name: \"fisheye camera\"\n"
           "Camera.setup: \"monocular\"\n"
           "Camera.model: \"fisheye\"\n"
           "Camera.fx: 400.0\n"
           "Camera.fy: 410.0\n"
           "Camera.cx: 320.0\n"
           "Camera.cy: 240.0\n"
           "Camera.k1: 0.05\n"
           "Camera.k2: 0.01\n"
           "Camera.k3: 0.0\n"
           "Camera.k4: 0.0\n"
           "Camera.fps: 30.0\n"
           "Camera.cols: 640\n"
           "Camera.rows: 480\n"
           "Camera.color_order: \"RGB\"\n";
}

std::string equirectangular_camera_yaml() {
    return "Camera.name: \"panorama camera\"\n"
           "Camera.model: \"equirectangular\"\n"
           "Camera.fps: 15.0\n"
           "Camera.cols: 1024\n"
           "Camera.rows: 512\n"
           "Camera.color_order: \"RGB\"\n";
}

std::string with_key(const std::string& yaml, const std::string& key, const std::string& value) {
    std::istringstream lines(yaml);
    std::ostringstream result;
    bool replaced = false;
    for (std::string line; std::getline(lines, line);) {
        // The colon belongs to the prefix, so the key "Camera.k1" does not match a line that
        // starts with "Camera.k10:". An indented line does not match either.
        if (line.rfind(key + ":", 0) == 0) {
            replaced = true;
            if (!value.empty()) {
                result << key << ": " << value << "\n";
            }
            // The old line is not copied, so an empty value removes it; a key that occurs twice is
            // replaced or removed at both places.
            continue;
        }
        result << line << "\n";
    }
    // Removing an absent key adds nothing.
    if (!replaced && !value.empty()) {
        result << key << ": " << value << "\n";
    }
    return result.str();
}

}  // namespace testing
}  // namespace kestrel
