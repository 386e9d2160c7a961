#ifndef KESTREL_PROGRAMS_REELSCAN_FRAME_SOURCE_H
#define KESTREL_PROGRAMS_REELSCAN_FRAME_SOURCE_H

#include <opencv2/core/mat.hpp>

namespace kestrel {
namespace reelscan {

// Frames addressed by index, as the frame loops read them.
class frame_source {
public:
    virtual ~frame_source() = default;

    virtual unsigned int get_frame_count() const = 0;
    // The frame at `index`; an empty image when it cannot be read.
    virtual cv::Mat read(unsigned int index) = 0;
};

}  // namespace reelscan
}  // namespace kestrel

#endif  // KESTREL_PROGRAMS_REELSCAN_FRAME_SOURCE_H
