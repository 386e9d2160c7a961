#ifndef KESTREL_TESTS_SUPPORT_CAMERA_YAML_H
#define KESTREL_TESTS_SUPPORT_CAMERA_YAML_H

#include <string>

namespace kestrel {
namespace testing {

// The `Camera.` keys of a 640 x 480 monocular perspective camera without distortion, as YAML
// text; tests change single keys with `with_key`.
std::string perspective_camera_yaml();

// The `Camera.` keys of a 640 x 480 monocular fisheye camera with mild distortion.
std::string fisheye_camera_yaml();

// The `Camera.` keys of a 1024 x 512 equirectangular panorama.
std::string equirectangular_camera_yaml();

// `yaml` with the line of `key` replaced by "key: value" (appended when the key is absent), or
// removed when `value` is empty.
std::string with_key(const std::string& yaml, const std::string& key, const std::string& value);

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_CAMERA_YAML_H
