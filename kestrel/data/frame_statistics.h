#ifndef KESTREL_DATA_FRAME_STATISTICS_H
#define KESTREL_DATA_FRAME_STATISTICS_H

#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>

namespace kestrel {
namespace data {

class frame;
class keyframe;

// Per tracked frame: its reference keyframe R, its pose relative to it (T_cw(frame) T_wc(R)), its
// timestamp and whether tracking was lost. Storing poses relative to keyframes lets later map
// corrections move the frames with their keyframes. No lock of its own: the map database's
// access mutex guards it.
class frame_statistics {
public:
    using pose_map =
        std::map<unsigned int, Eigen::Matrix4d, std::less<unsigned int>,
                 Eigen::aligned_allocator<std::pair<const unsigned int, Eigen::Matrix4d>>>;

    frame_statistics() = default;
    frame_statistics(const frame_statistics&) = default;
    frame_statistics& operator=(const frame_statistics&) = default;
    virtual ~frame_statistics() = default;

    // Records the frame's lost flag and, when it has a valid pose and a reference keyframe, its
    // reference keyframe, relative pose and timestamp.
    void update_frame_statistics(const frame& frm, bool is_lost);
    // Moves the frames of `old_keyfrm` onto `new_keyfrm`, keeping their absolute poses.
    void replace_reference_keyframe(keyframe* old_keyfrm, keyframe* new_keyfrm);

    // Copies ordered by ascending frame id.
    std::map<unsigned int, keyframe*> get_reference_keyframes() const;
    pose_map get_relative_cam_poses() const;
    std::map<unsigned int, double> get_timestamps() const;
    std::map<unsigned int, bool> get_lost_frames() const;
    unsigned int get_num_valid_frames() const;

    void clear();

private:
    std::unordered_map<keyframe*, std::vector<unsigned int>> frames_of_reference_keyframe;
    unsigned int num_valid_frames = 0;
    std::unordered_map<unsigned int, keyframe*> reference_keyframes;
    std::unordered_map<unsigned int, Eigen::Matrix4d, std::hash<unsigned int>,
                       std::equal_to<unsigned int>,
                       Eigen::aligned_allocator<std::pair<const unsigned int, Eigen::Matrix4d>>>
        relative_cam_poses;
    std::unordered_map<unsigned int, double> timestamps;
    std::unordered_map<unsigned int, bool> lost_flags;
};

}  // namespace data
}  // namespace kestrel

#endif  // KESTREL_DATA_FRAME_STATISTICS_H
