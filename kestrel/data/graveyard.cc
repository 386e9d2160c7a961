#include "kestrel/data/graveyard.h"

#include <algorithm>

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
    for (auto it = kept; it != graves.end(); ++it) {
        out.push_back(it->object);
    }
    graves.erase(kept, graves.end());
}

}  // namespace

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
    return epoch_++;
}

void graveyard::publish(const holder who, const token tkn) {
    std::lock_guard<std::mutex> lock(mtx_);
    published_.at(static_cast<std::size_t>(who)) = tkn;
}

void graveyard::hold_back(const holder who, const token tkn) {
    std::lock_guard<std::mutex> lock(mtx_);
    token& published = published_.at(static_cast<std::size_t>(who));
    published = std::min(published, tkn);
}

void graveyard::go_offline(const holder who) { publish(who, offline); }

graveyard::token graveyard::published_token(const holder who) const {
    std::lock_guard<std::mutex> lock(mtx_);
    return published_.at(static_cast<std::size_t>(who));
}

void graveyard::exhume_unreachable(std::vector<keyframe*>& keyfrms, std::vector<landmark*>& lms) {
    std::lock_guard<std::mutex> lock(mtx_);
    const token limit = *std::min_element(published_.begin(), published_.end());
    move_graves_up_to(keyframes_, limit, keyfrms);
    move_graves_up_to(landmarks_, limit, lms);
}

void graveyard::exhume_all(std::vector<keyframe*>& keyfrms, std::vector<landmark*>& lms) {
    std::lock_guard<std::mutex> lock(mtx_);
    move_graves_up_to(keyframes_, offline, keyfrms);
    move_graves_up_to(landmarks_, offline, lms);
}

std::size_t graveyard::get_num_buried() const {
    std::lock_guard<std::mutex> lock(mtx_);
    return keyframes_.size() + landmarks_.size();
}

}  // namespace data
}  // namespace kestrel
