/*
 * Ties a thread's online time in the graveyard to an object's lifetime, and runs the callback
 * before a token is published and before going offline.
 */
#include "kestrel/data/graveyard_holder.h"

#include <utility>

namespace kestrel {
namespace data {

graveyard_holder::graveyard_holder(graveyard* const yard, const graveyard::holder who,
                                   std::function<void()> forget_erased)
    : yard_(yard), who_(who), forget_erased_(std::move(forget_erased)) {
    if (yard_) {
        yard_->go_online(who_);
    }
}

graveyard_holder::~graveyard_holder() {
    if (yard_) {
        forget_erased();
        yard_->go_offline(who_);
    }
}

void graveyard_holder::pass_quiescent_point() const {
    if (!yard_) {
        return;
    }
    // The token is taken before the drop, so what gets published does not speak for objects erased
    // while `forget_erased` runs.
    const auto token = yard_->take_token();
    forget_erased();
    yard_->publish(who_, token);
}

void graveyard_holder::forget_erased() const {
    if (forget_erased_) {
        forget_erased_();
    }
}

}  // namespace data
}  // namespace kestrel
