// Freeing a generic value's collections.
#include "yamlform/yamlform.h"

namespace tarnwick::yamlform {
namespace {

// Collections nested this deep are freed by recursion, which moves nothing; deeper ones are set
// aside on a list of their own, so that a deep tree cannot exhaust the stack.
constexpr int kRecursionDepth = 64;

bool holdsCollection(Value& value) {
    switch (value.kind()) {
        case Value::Kind::Sequence:
            return !value.items().empty();
        case Value::Kind::Mapping:
            return !value.entries().empty();
        default:
            return false;
    }
}

void release(Value& value, int depth, std::vector<Value>& deeper);

// Frees what a child of a collection at `depth` holds, so that destroying the child itself no
// longer descends.
void releaseChild(Value& child, int depth, std::vector<Value>& deeper) {
    if (!holdsCollection(child)) return;
    if (depth + 1 >= kRecursionDepth) {
        deeper.push_back(std::move(child));
        return;
    }
    release(child, depth + 1, deeper);
}

// Empties a collection: its nested collections are freed first, then its own children.
void release(Value& value, int depth, std::vector<Value>& deeper) {
    if (value.kind() == Value::Kind::Sequence) {
        for (Value& item : value.items()) releaseChild(item, depth, deeper);
        value.items().clear();
    } else if (value.kind() == Value::Kind::Mapping) {
        for (MapEntry& entry : value.entries()) {
            releaseChild(entry.key, depth, deeper);
            releaseChild(entry.value, depth, deeper);
        }
        value.entries().clear();
    }
}

}  // namespace

void Value::releaseCollection() {
    if (!holdsCollection(*this)) return;
    std::vector<Value> deeper;
    release(*this, 0, deeper);
    while (!deeper.empty()) {
        Value next = std::move(deeper.back());
        deeper.pop_back();
        release(next, 0, deeper);
    }
}

}  // namespace tarnwick::yamlform
