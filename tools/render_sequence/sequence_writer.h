#ifndef KESTREL_TOOLS_SEQUENCE_WRITER_H
#define KESTREL_TOOLS_SEQUENCE_WRITER_H

#include <cstdint>
#include <string>

#include "tools/render_sequence/camera_path.h"
#include "tools/render_sequence/orbit_path.h"
#include "tools/render_sequence/pinhole_camera.h"
#include "tools/render_sequence/ring_scene.h"
#include "tools/render_sequence/scene.h"

namespace kestrel {
namespace tools {

// What render_sequence writes, and how.
struct sequence_options {
    std::string output_dir;
    std::string path = "loop";    // a path_kind name, "handheld-loop", "handheld-open",
                                  // "orbit-out", or "file" for trajectory_file
    std::string trajectory_file;  // TUM, camera to world, one frame per line
    unsigned num_frames = 0;      // 0: the path's default
    pinhole_camera camera;
    room_options room;
    // "room", or "ring" for the corridor round a block of ring_scene.h, whose walls take the
    // room's texture files and texel size; it has paths of its own (ring_path.h).
    std::string scene = "room";
    ring_options ring;
    double noise_sigma = 0.0;          // grey levels
    unsigned motion_blur_samples = 0;  // 0 or 1: none
    double exposure = 0.5;             // fraction of the frame interval the blur spans
    double gain_change = 0.0;          // per-frame gain within 1 +- gain_change
    double offset_change = 0.0;        // per-frame offset within +- offset_change grey levels
    double max_speed = 1.0;            // m/s, hand-held paths
    double max_rotation_rate = 60.0;   // degrees per second, hand-held paths
    std::uint32_t path_seed = 1;       // hand-held paths
    bool write_video = true;           // video.avi, MJPG
    int video_quality = 95;            // JPEG quality of the video frames
    bool write_images = false;         // images/000000.png ...
    bool write_mask = false;           // a static overlay in a corner of every frame, mask.png
    std::uint32_t seed = 1;
    orbit_options orbit;  // the orbit-out path; its seed and frame rate come from path_seed and
                          // the camera
};

// The files of one sequence in options.output_dir: video.avi and/or images/, groundtruth.txt
// (TUM, camera to world, frame i stamped (1 / fps) * i), config.yaml, and mask.png (255 where
// features may be used) with the overlay. Returns the number of frames.
unsigned write_sequence(const sequence_options& options);

}  // namespace tools
}  // namespace kestrel

#endif  // KESTREL_TOOLS_SEQUENCE_WRITER_H
