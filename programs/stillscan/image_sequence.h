#ifndef KESTREL_PROGRAMS_STILLSCAN_IMAGE_SEQUENCE_H
#define KESTREL_PROGRAMS_STILLSCAN_IMAGE_SEQUENCE_H

#include <string>
#include <vector>

namespace kestrel {
namespace stillscan {

// The frames of an image directory: every entry, in the order of the sorted paths (plain
// character-wise comparison), frame i stamped i / fps seconds. Reads no image.
class image_sequence {
public:
    // One frame: the image file and its time in seconds.
    struct frame {
        std::string img_path;
        double timestamp;
    };

    // Lists the directory; throws std::runtime_error "directory " + path + " does not exist"
    // when it cannot be listed.
    image_sequence(const std::string& img_dir_path, double fps);

    virtual ~image_sequence() = default;

    std::vector<frame> get_frames() const;

private:
    const double fps_;
    std::vector<std::string> file_paths_;
};

}  // namespace stillscan
}  // namespace kestrel

#endif  // KESTREL_PROGRAMS_STILLSCAN_IMAGE_SEQUENCE_H
