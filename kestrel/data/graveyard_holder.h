#ifndef KESTREL_DATA_GRAVEYARD_HOLDER_H
#define KESTREL_DATA_GRAVEYARD_HOLDER_H

#include <functional>

#include "kestrel/data/graveyard.h"

namespace kestrel {
namespace data {

// One thread's place among the graveyard's holders for the lifetime of the object: online from
// construction, and offline at destruction after a last drop of the pointers it keeps to erased
// objects. Without a graveyard (a module built without a map) it does nothing.
class graveyard_holder {
public:
    // `forget_erased` drops the thread's pointers to objects flagged as erased; it may be empty
    // when the thread keeps none across its quiescent points.
    graveyard_holder(graveyard* yard, graveyard::holder who, std::function<void()> forget_erased);
    ~graveyard_holder();

    graveyard_holder(const graveyard_holder&) = delete;
    graveyard_holder& operator=(const graveyard_holder&) = delete;

    // A quiescent point: take a token, drop the pointers to erased objects, publish the token.
    void pass_quiescent_point() const;

private:
    void forget_erased() const;

    graveyard* const yard_;
    const graveyard::holder who_;
    const std::function<void()> forget_erased_;
};

}  // namespace data
}  // namespace kestrel

#endif  // KESTREL_DATA_GRAVEYARD_HOLDER_H
