#ifndef KESTREL_TESTS_SUPPORT_FRAME_BUILDER_H
#define KESTREL_TESTS_SUPPORT_FRAME_BUILDER_H

#include <vector>

#include <opencv2/core/types.hpp>

#include "kestrel/camera/base.h"
#include "kestrel/data/frame.h"

namespace kestrel {
namespace testing {

// A frame built without an extractor or vocabulary: the given keypoints (octave 0) with zero
// descriptors, empty landmark slots, a pyramid of 8 levels of scale 1.2 and the identity pose.
// It takes its id from `data::frame::next_id`.
data::frame build_frame(camera::base* camera, const std::vector<cv::KeyPoint>& keypts);

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_FRAME_BUILDER_H
