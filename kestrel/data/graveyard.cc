/*
 * Delays the freeing of erased map objects by comparing the epoch stamped on each at burial with
 * the lowest token that the holders have published. Taking a token advances the epoch, which
 * separates earlier burials from later ones. Exhuming only moves pointers out to the caller, who
 * then owns them; the destructor uses the same path for what is left.
 */
#include "kestrel/data/graveyard.h"

#include <algorithm>
#include <utility>

#include <spdlog/spdlog.h>

#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"

namespace kestrel {
namespace data {
namespace {

// Moves the graves whose stamp is at most `limit` into `out`, keeping the others in order.
template <typename Grave, typename T>
void move_graves_up_to(std::vector<Grave>& graves, const graveyard::token limit,
                       std::vector<T*>& out) {
    const auto kept = std::stable_partition(graves.begin(), graves.end(),
                                            [limit](const Grave& g) { return limit < g.stamp; });
    // Everything from kept on is released. The pointers are appended, so what out already holds is
    // preserved.
    for (auto it = kept; it != graves.end(); ++it) {
        out.push_back(it->object);
    }
    graves.erase(kept, graves.end());
}

}  // namespace

graveyard::graveyard(std::function<clock::time_point()> now) : now_(std::move(now)) {}

graveyard::~graveyard() {
    std::vector<keyframe*> keyfrms;
    std::vector<landmark*> lms;
    exhume_all(keyfrms, lms);
    // Landmarks first; neither destructor touches another object.
    for (landmark* lm : lms) {
        delete lm;
    }
    for (keyframe* keyfrm : keyfrms) {
        delete keyfrm;
    }
}

void graveyard::bury(keyframe* keyfrm) {
    std::lock_guard<std::mutex> lock(mtx_);
    keyframes_.push_back({keyfrm, epoch_});
}

void graveyard::bury(landmark* lm) {
    std::lock_guard<std::mutex> lock(mtx_);
    landmarks_.push_back({lm, epoch_});
}

graveyard::token graveyard::take_token() {
    std::lock_guard<std::mutex> lock(mtx_);
    // Returns the old value: an object buried at epoch 4 has stamp 4, the token taken next is 4
    // and covers it, and a burial after that gets 5 and must wait.
    return epoch_++;
}

void graveyard::publish(const holder who, const token tkn) {
    std::lock_guard<std::mutex> lock(mtx_);
    const auto index = static_cast<std::size_t>(who);
    if (published_.at(index) != tkn) {
        // The clock restarts only when the token changes, so publishing the same one again does
        // not hide a hold-up. now_ runs with the mutex held and must not call back into this
        // object.
        published_at_.at(index) = now_();
    }
    published_.at(index) = tkn;
}

void graveyard::hold_back(const holder who, const token tkn) {
    std::lock_guard<std::mutex> lock(mtx_);
    const auto index = static_cast<std::size_t>(who);
    // Only ever lowers the token. An offline holder has the largest value, so any ordinary token
    // brings it back online.
    if (tkn < published_.at(index)) {
        published_.at(index) = tkn;
        published_at_.at(index) = now_();
    }
}

void graveyard::go_offline(const holder who) { publish(who, offline); }

graveyard::token graveyard::published_token(const holder who) const {
    std::lock_guard<std::mutex> lock(mtx_);
    return published_.at(static_cast<std::size_t>(who));
}

void graveyard::exhume_unreachable(std::vector<keyframe*>& keyfrms, std::vector<landmark*>& lms) {
    std::lock_guard<std::mutex> lock(mtx_);
    // The slowest holder decides: tokens 7, 5, offline and 9 give 5. If all are offline, the limit
    // is the maximum and everything is released.
    const token limit = *std::min_element(published_.begin(), published_.end());
    move_graves_up_to(keyframes_, limit, keyfrms);
    move_graves_up_to(landmarks_, limit, lms);
    if (!keyframes_.empty() || !landmarks_.empty()) {
        warn_of_a_hold_up(limit);
    }
}

void graveyard::warn_of_a_hold_up(const token limit) {
    for (std::size_t index = 0; index < num_holders; ++index) {
        // Graves remain only if some stamp exceeds the limit, so the limit is below offline here
        // and offline holders never match.
        if (published_[index] != limit || warned_of_[index] == limit) {
            continue;
        }
        const auto held = now_() - published_at_[index];
        if (held <= hold_up_warning_after) {
            continue;
        }
        warned_of_[index] = limit;
        spdlog::warn(
            "the {} thread has held up the freeing of erased map objects for {:.0f} s: {} "
            "keyframes and landmarks wait",
            to_string(static_cast<holder>(index)), std::chrono::duration<double>(held).count(),
            keyframes_.size() + landmarks_.size());
    }
}

// The enumerators also index the per-holder arrays. A new one needs a larger num_holders and its
// own offline initialiser, because a zero token would hold back nearly every burial.
const char* graveyard::to_string(const holder who) {
    switch (who) {
        case holder::tracking:
            return "tracking";
        case holder::mapping:
            return "mapping";
        case holder::global_optimization:
            return "global optimization";
        case holder::loop_BA:
            return "loop bundle adjustment";
    }
    return "unknown";
}

void graveyard::exhume_all(std::vector<keyframe*>& keyfrms, std::vector<landmark*>& lms) {
    std::lock_guard<std::mutex> lock(mtx_);
    // No stamp is greater than offline, so nothing is kept, whatever the holders have published.
    move_graves_up_to(keyframes_, offline, keyfrms);
    move_graves_up_to(landmarks_, offline, lms);
}

std::size_t graveyard::get_num_buried() const {
    std::lock_guard<std::mutex> lock(mtx_);
    return keyframes_.size() + landmarks_.size();
}

}  // namespace data
}  // namespace kestrel
