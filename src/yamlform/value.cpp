// The generic value's destructor.
#include "yamlform/yamlform.h"

namespace tarnwick::yamlform {
namespace {

bool holdsCollection(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Sequence:
            return !value.items().empty();
        case Value::Kind::Mapping:
            return !value.entries().empty();
        default:
            return false;
    }
}

// Moves the non-empty collections among the children of `value` onto `pending`, so that
// destroying `value` itself no longer descends.
void detachChildren(Value& value, std::vector<Value>& pending) {
    if (value.kind() == Value::Kind::Sequence) {
        for (Value& item : value.items())
            if (holdsCollection(item)) pending.push_back(std::move(item));
    } else if (value.kind() == Value::Kind::Mapping) {
        for (MapEntry& entry : value.entries()) {
            if (holdsCollection(entry.key)) pending.push_back(std::move(entry.key));
            if (holdsCollection(entry.value)) pending.push_back(std::move(entry.value));
        }
    }
}

}  // namespace

Value::~Value() {
    if (!holdsCollection(*this)) return;
    std::vector<Value> pending;
    detachChildren(*this, pending);
    while (!pending.empty()) {
        Value next = std::move(pending.back());
        pending.pop_back();
        detachChildren(next, pending);
        // `next` now holds no nested collection, so its own destructor returns at once.
    }
}

}  // namespace tarnwick::yamlform
