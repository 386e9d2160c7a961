/*
 * Lists a directory once, at construction, and turns the sorted paths into frames whose times
 * depend only on their positions.
 */
#include "programs/stillscan/image_sequence.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace kestrel {
namespace stillscan {

image_sequence::image_sequence(const std::string& img_dir_path, const double fps) : fps_(fps) {
    // The error_code form keeps the iterator's constructor from throwing its own exception, so the
    // caller gets the message below.
    std::error_code error;
    std::filesystem::directory_iterator entries(img_dir_path, error);
    if (img_dir_path.empty() || error) {
        throw std::runtime_error("directory " + img_dir_path + " does not exist");
    }
    // The separator is always added, as the paths are reported to the user this way.
    for (const auto& entry : entries) {
        file_paths_.push_back(img_dir_path + "/" + entry.path().filename().string());
    }
    // Character order puts "10.png" before "2.png"; numbered names need leading zeros to play in
    // sequence.
    std::sort(file_paths_.begin(), file_paths_.end());
}

std::vector<image_sequence::frame> image_sequence::get_frames() const {
    const double interval = 1.0 / fps_;
    std::vector<frame> frames;
    frames.reserve(file_paths_.size());
    for (std::size_t i = 0; i < file_paths_.size(); ++i) {
        // At 10 fps entry 3 is stamped 0.3 s. An entry that is no image takes a position too and
        // shifts the later times.
        frames.push_back({file_paths_[i], interval * static_cast<double>(i)});
    }
    return frames;
}

}  // namespace stillscan
}  // namespace kestrel
