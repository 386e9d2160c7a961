#include "kestrel/io/map_file_layout.h"

#include <cmath>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <msgpack.hpp>

namespace kestrel {
namespace io {

namespace {

// What a value of the file is: one of its objects, a section of objects under id or name keys,
// a scalar, or an array of numbers (or of arrays of numbers).
enum class shape {
    top,
    cameras,
    camera,
    keyframes,
    keyframe,
    keypoints,
    keypoint,
    landmarks,
    landmark,
    number,
    text,
    numbers,
    number_pairs,
    descriptor_rows
};

// A field of an object: its key and shape, the exact length of an array of numbers (0: any),
// and whether it holds one element per keypoint or ids of other keyframes.
struct field {
    const char* key;
    shape kind;
    std::uint32_t length = 0;
    bool per_keypoint = false;
    bool names_keyframes = false;
};

const std::vector<field> top_fields = {
    {"cameras", shape::cameras},         {"frame_next_id", shape::number},
    {"keyframe_next_id", shape::number}, {"keyframes", shape::keyframes},
    {"landmark_next_id", shape::number}, {"landmarks", shape::landmarks}};

// The keys of all three camera models.
const std::vector<field> camera_fields = {{"color_order", shape::text},
                                          {"cols", shape::number},
                                          {"cx", shape::number},
                                          {"cy", shape::number},
                                          {"focal_x_baseline", shape::number},
                                          {"fps", shape::number},
                                          {"fx", shape::number},
                                          {"fy", shape::number},
                                          {"k1", shape::number},
                                          {"k2", shape::number},
                                          {"k3", shape::number},
                                          {"k4", shape::number},
                                          {"model_type", shape::text},
                                          {"num_grid_cols", shape::number},
                                          {"num_grid_rows", shape::number},
                                          {"p1", shape::number},
                                          {"p2", shape::number},
                                          {"rows", shape::number},
                                          {"setup_type", shape::text}};

const std::vector<field> keyframe_fields = {{"cam", shape::text},
                                            {"depth_thr", shape::number},
                                            {"depths", shape::numbers, 0, true},
                                            {"descs", shape::descriptor_rows, 0, true},
                                            {"keypts", shape::keypoints, 0, true},
                                            {"lm_ids", shape::numbers, 0, true},
                                            {"loop_edges", shape::numbers, 0, false, true},
                                            {"n_keypts", shape::number},
                                            {"n_scale_levels", shape::number},
                                            {"rot_cw", shape::numbers, 4},
                                            {"scale_factor", shape::number},
                                            {"span_children", shape::numbers, 0, false, true},
                                            {"span_parent", shape::number},
                                            {"src_frm_id", shape::number},
                                            {"trans_cw", shape::numbers, 3},
                                            {"ts", shape::number},
                                            {"undists", shape::number_pairs, 0, true},
                                            {"x_rights", shape::numbers, 0, true}};

const std::vector<field> keypoint_fields = {
    {"ang", shape::number}, {"oct", shape::number}, {"pt", shape::numbers, 2}};

const std::vector<field> landmark_fields = {{"1st_keyfrm", shape::number},
                                            {"n_fnd", shape::number},
                                            {"n_vis", shape::number},
                                            {"pos_w", shape::numbers, 3},
                                            {"ref_keyfrm", shape::number}};

// The fields of an object of fixed keys, or nothing for a section.
const std::vector<field>* fields_of(const shape kind) {
    switch (kind) {
        case shape::top:
            return &top_fields;
        case shape::camera:
            return &camera_fields;
        case shape::keyframe:
            return &keyframe_fields;
        case shape::keypoint:
            return &keypoint_fields;
        case shape::landmark:
            return &landmark_fields;
        default:
            return nullptr;
    }
}

bool is_map(const shape kind) {
    return kind == shape::top || kind == shape::cameras || kind == shape::camera ||
           kind == shape::keyframes || kind == shape::keyframe || kind == shape::keypoint ||
           kind == shape::landmarks || kind == shape::landmark;
}

// Keys of the three sections, shown in messages as they are unless they are very long.
std::string shown_key(const std::string& key) {
    constexpr std::size_t shown = 40;
    return key.size() <= shown ? key : key.substr(0, shown) + "...";
}

// Object names as the later checks write them: "map file", "camera \"x\"", "keyframe 2".
std::string object_name(const shape section, const std::string& key) {
    switch (section) {
        case shape::cameras:
            return fmt::format("camera \"{}\"", shown_key(key));
        case shape::keyframes:
            return "keyframe " + shown_key(key);
        default:
            return "landmark " + shown_key(key);
    }
}

// The visitor of the one pass. Each open container has a frame; a value's shape comes from the
// frame of its container (the field of the key just read, or the array's element shape).
class layout_visitor : public msgpack::null_visitor {
public:
    bool visit_nil() { return scalar("null"); }
    bool visit_boolean(bool) { return scalar("boolean"); }
    bool visit_positive_integer(const std::uint64_t value) {
        return count(static_cast<std::uint32_t>(value));
    }
    bool visit_negative_integer(const std::int64_t value) {
        return count(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
    }
    bool visit_float32(const float value) { return real(value); }
    bool visit_float64(const double value) { return real(value); }
    bool visit_str(const char* text, const std::uint32_t size) {
        if (in_key_) {
            key_.assign(text, size);
            key_is_text_ = true;
            return true;
        }
        return scalar("string");
    }
    bool visit_bin(const char*, std::uint32_t) { return scalar("binary"); }
    bool visit_ext(const char*, std::uint32_t) { return scalar("binary"); }

    bool start_array(const std::uint32_t size) { return open(false, size); }
    bool end_array() { return close(); }
    bool start_map(const std::uint32_t size) { return open(true, size); }
    bool end_map() { return close(); }
    bool start_map_key() {
        in_key_ = true;
        key_is_text_ = false;
        return true;
    }
    bool end_map_key() {
        in_key_ = false;
        take_key();
        return true;
    }

    // The decoder reports bytes that are not MessagePack; this pass just stops.
    void parse_error(std::size_t, std::size_t) {}
    void insufficient_bytes(std::size_t, std::size_t) {}

private:
    struct frame {
        shape kind;
        std::string where;
        // The field of the key last read (maps) or of the array itself.
        const field* current = nullptr;
        // The shape of the next value.
        shape child = shape::number;
        // Maps of fixed keys: the fields seen, by index; sections: the keys seen.
        std::vector<bool> seen;
        std::set<std::string> keys;
        // Keyframes: "n_keypts" as the readers take it, and the per-keypoint arrays' lengths.
        std::uint32_t num_keypts = 0;
        std::vector<std::pair<const char*, std::uint32_t>> lengths;
    };

    [[noreturn]] static void reject(const std::string& what) { throw std::runtime_error(what); }

    // Where a value sits, for messages: the object and the field ("keyframe 2: \"ts\"").
    std::string field_place() const {
        const frame& top = frames_.back();
        if (top.kind == shape::keypoints || top.kind == shape::keypoint ||
            top.kind == shape::number_pairs || top.kind == shape::descriptor_rows ||
            top.kind == shape::numbers) {
            // Inside an array field: name the keyframe's or landmark's field.
            for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
                if (it->kind == shape::keyframe || it->kind == shape::landmark) {
                    return fmt::format("{}: \"{}\"", it->where, it->current->key);
                }
            }
        }
        return top.current != nullptr ? fmt::format("{}: \"{}\"", top.where, top.current->key)
                                      : top.where;
    }

    shape expected() const { return frames_.empty() ? shape::top : frames_.back().child; }

    bool scalar(const char* type) {
        if (in_key_) {
            reject(frames_.back().where + ": a key is not a text");
        }
        if (is_num_keypts()) {
            reject(fmt::format("{}: type must be number, but is {}", field_place(), type));
        }
        return true;
    }

    bool count(const std::uint32_t value) {
        if (in_key_) {
            reject(frames_.back().where + ": a key is not a text");
        }
        note_num_keypts(value);
        return true;
    }

    bool real(const double value) {
        if (in_key_) {
            reject(frames_.back().where + ": a key is not a text");
        }
        if (is_num_keypts()) {
            // 2^63: the smallest real outside the signed 64-bit range.
            constexpr double limit = 9223372036854775808.0;
            const double truncated = std::trunc(value);
            if (!(-limit <= truncated && truncated < limit)) {
                reject(fmt::format("{} \"n_keypts\": the number is out of range",
                                   frames_.back().where));
            }
            note_num_keypts(static_cast<std::uint32_t>(
                static_cast<std::uint64_t>(static_cast<std::int64_t>(truncated))));
        }
        return true;
    }

    bool is_num_keypts() const {
        return !frames_.empty() && frames_.back().kind == shape::keyframe &&
               frames_.back().current != nullptr &&
               std::string(frames_.back().current->key) == "n_keypts";
    }

    void note_num_keypts(const std::uint32_t value) {
        if (is_num_keypts()) {
            frames_.back().num_keypts = value;
        }
    }

    // A container starts: it must be one where the file has one, of the right kind and length.
    bool open(const bool map, const std::uint32_t size) {
        if (in_key_) {
            reject(frames_.back().where + ": a key is not a text");
        }
        const shape kind = expected();
        const char* type = map ? "object" : "array";
        if (kind == shape::number || kind == shape::text) {
            reject(fmt::format("{}: type must be {}, but is {}", field_place(),
                               kind == shape::number ? "number" : "string", type));
        }
        if (map != is_map(kind)) {
            reject(mismatch_message(kind, type));
        }
        if (!map && !frames_.empty()) {
            check_array_field(size);
        }
        frame opened;
        opened.kind = kind;
        if (frames_.empty()) {
            opened.where = "map file";
        } else if (frames_.back().kind == shape::top) {
            opened.where = fmt::format("map file \"{}\"", frames_.back().current->key);
        } else if (frames_.back().kind == shape::cameras ||
                   frames_.back().kind == shape::keyframes ||
                   frames_.back().kind == shape::landmarks) {
            opened.where = object_name(frames_.back().kind, key_);
        } else {
            opened.where = frames_.back().where;
        }
        if (kind == shape::keyframes) {
            num_keyframes_ = size;
        }
        if (const auto* fields = fields_of(kind)) {
            opened.seen.assign(fields->size(), false);
        }
        // Elements of arrays: keypoints are maps, pairs and rows arrays of numbers.
        switch (kind) {
            case shape::keypoints:
                opened.child = shape::keypoint;
                break;
            case shape::number_pairs:
            case shape::descriptor_rows:
                opened.child = shape::numbers;
                opened.current = frames_.back().current;
                break;
            case shape::numbers:
                opened.child = shape::number;
                opened.current = frames_.back().current;
                break;
            case shape::cameras:
                opened.child = shape::camera;
                break;
            case shape::keyframes:
                opened.child = shape::keyframe;
                break;
            case shape::landmarks:
                opened.child = shape::landmark;
                break;
            default:
                break;
        }
        if (kind == shape::keypoints) {
            opened.current = frames_.back().current;
        }
        frames_.push_back(std::move(opened));
        return true;
    }

    std::string mismatch_message(const shape kind, const char* type) const {
        switch (kind) {
            case shape::top:
                return "map file: the top-level value is not a map";
            case shape::cameras:
            case shape::keyframes:
            case shape::landmarks:
                return fmt::format("map file: \"{}\" is not a map", frames_.back().current->key);
            case shape::camera:
            case shape::keyframe:
            case shape::landmark:
                return object_name(frames_.back().kind, key_) + ": not a map";
            case shape::keypoint:
                return field_place() + ": a keypoint is not a map";
            default:
                return fmt::format("{}: type must be array, but is {}", field_place(), type);
        }
    }

    // The length of an array: fixed for poses, positions and points, "n_keypts" for the
    // per-keypoint arrays (compared when the keyframe ends), the keyframe count for id lists.
    void check_array_field(const std::uint32_t size) {
        frame& parent = frames_.back();
        const field* owner = parent.current;
        if (owner == nullptr) {
            return;
        }
        const shape kind = expected();
        if (kind == shape::numbers && parent.kind == shape::number_pairs) {
            if (size != 2) {
                reject(fmt::format("{}: an undistorted keypoint has {} numbers instead of 2",
                                   field_place(), size));
            }
            return;
        }
        if (kind == shape::numbers && parent.kind == shape::descriptor_rows) {
            if (size != 8) {
                reject(fmt::format("{}: a descriptor row has {} words instead of 8", field_place(),
                                   size));
            }
            return;
        }
        if (!is_map(parent.kind)) {
            return;
        }
        if (owner->length != 0 && size != owner->length) {
            reject(fmt::format("{}: \"{}\" has {} elements instead of {}", parent.where, owner->key,
                               size, owner->length));
        }
        if (owner->per_keypoint) {
            parent.lengths.emplace_back(owner->key, size);
        }
        if (owner->names_keyframes && size > num_keyframes_) {
            reject(fmt::format("{}: \"{}\" has {} elements, more than the {} keyframes of the file",
                               parent.where, owner->key, size, num_keyframes_));
        }
    }

    // A key of a map: a field of its kind of object, or a new key of a section.
    void take_key() {
        frame& map = frames_.back();
        if (!key_is_text_) {
            reject(map.where + ": a key is not a text");
        }
        const auto* fields = fields_of(map.kind);
        if (fields == nullptr) {
            if (!map.keys.insert(key_).second) {
                reject(fmt::format("{}: the key \"{}\" appears twice", map.where, shown_key(key_)));
            }
            return;
        }
        for (std::size_t i = 0; i < fields->size(); ++i) {
            if (key_ == (*fields)[i].key) {
                if (map.seen[i]) {
                    reject(fmt::format("{}: the key \"{}\" appears twice", map.where, key_));
                }
                map.seen[i] = true;
                map.current = &(*fields)[i];
                map.child = map.current->kind;
                return;
            }
        }
        reject(fmt::format("{}: the key \"{}\" is unknown", map.where, shown_key(key_)));
    }

    // A container ends: objects must hold all of their fields (cameras the three names; the
    // rest depends on the model and is checked by the camera's reader), keyframes as many
    // elements per keypoint as "n_keypts" says.
    bool close() {
        const frame closed = std::move(frames_.back());
        frames_.pop_back();
        if (closed.kind == shape::camera) {
            for (std::size_t i = 0; i < camera_fields.size(); ++i) {
                if (camera_fields[i].kind == shape::text && !closed.seen[i]) {
                    reject(
                        fmt::format("{}: \"{}\" is missing", closed.where, camera_fields[i].key));
                }
            }
        }
        if (closed.kind == shape::top || closed.kind == shape::keyframe ||
            closed.kind == shape::landmark || closed.kind == shape::keypoint) {
            const auto& fields = *fields_of(closed.kind);
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (closed.seen[i]) {
                    continue;
                }
                if (closed.kind == shape::top) {
                    reject(fmt::format("map file: the key \"{}\" is missing", fields[i].key));
                }
                if (closed.kind == shape::keypoint) {
                    reject(
                        fmt::format("{}: a keypoint has no \"{}\"", field_place(), fields[i].key));
                }
                reject(fmt::format("{}: \"{}\" is missing", closed.where, fields[i].key));
            }
        }
        if (closed.kind == shape::keyframe) {
            for (const auto& key_length : closed.lengths) {
                if (key_length.second != closed.num_keypts) {
                    reject(fmt::format("{}: \"{}\" has {} elements for {} keypoints", closed.where,
                                       key_length.first, key_length.second, closed.num_keypts));
                }
            }
        }
        return true;
    }

    std::vector<frame> frames_;
    std::string key_;
    bool in_key_ = false;
    bool key_is_text_ = false;
    std::uint32_t num_keyframes_ = 0;
};

}  // namespace

void check_map_file_layout(const char* data, const std::size_t size) {
    layout_visitor visitor;
    std::size_t offset = 0;
    msgpack::parse(data, size, offset, visitor);
}

}  // namespace io
}  // namespace kestrel
