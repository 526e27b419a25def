// The layout of the one text form: block collections, indentation, keys, and where each scalar
// stands. Scalars themselves are formed in scalar_form.cpp, in the style text_style.cpp chooses.
#include <algorithm>
#include <cassert>

#include "sys/memory.h"
#include "yamlform/scalar_form.h"
#include "yamlform/yamlform.h"

namespace tarnwick::yamlform {
namespace {

// Content nested under a key at `column` starts at the next multiple of 4.
int nestedColumn(int column) {
    return (column / 4 + 1) * 4;
}

// Sorts the entries of a generic mapping by key, keeping the order of equal keys. Small mappings,
// nearly all, are sorted by insertion, which needs no buffer; keys already in order, as in a text
// this writer wrote, cost one comparison each.
void sortByKey(std::vector<const MapEntry*>::iterator first,
               std::vector<const MapEntry*>::iterator last) {
    const auto less = [](const MapEntry* a, const MapEntry* b) { return keyLess(a->key, b->key); };
    constexpr std::ptrdiff_t kSmall = 16;
    if (last - first > kSmall) {
        if (!std::is_sorted(first, last, less)) std::stable_sort(first, last, less);
        return;
    }
    for (auto i = first; i != last; ++i) {
        const MapEntry* entry = *i;
        auto j = i;
        for (; j != first && less(entry, *(j - 1)); --j) *j = *(j - 1);
        *j = entry;
    }
}

}  // namespace

Writer::Writer() = default;

Writer::Writer(Sink sink, std::size_t piece) : sink_(std::move(sink)), piece_(piece) {}

void Writer::reserve(std::size_t bytes) {
    grow(bytes);
    sized_ = true;
}

void Writer::grow(std::size_t bytes) {
    out_.reserve(bytes);
    sys::adviseLargePages(out_.data(), out_.capacity());
}

// Grows the text ahead of need in large steps, each advised onto large pages, so that a big
// document is not copied and faulted in over and over as it grows. A writer sized for its text
// grows only when nearly full, and then by doubling: a small text keeps about the room it asked
// for, and fresh memory costs far more than copying.
void Writer::makeRoom() {
    constexpr std::size_t kAhead = 64 * 1024;
    const std::size_t ahead = sized_ ? std::min(kAhead, out_.capacity() / 16) : kAhead;
    if (out_.capacity() - out_.size() >= ahead) return;
    grow(sized_ ? out_.capacity() * 2 : std::max<std::size_t>(out_.capacity() * 2, 128 * 1024));
}

// A node is about to be written: a sequence item gets its dash first.
void Writer::startNode() {
    makeRoom();
    if (frames_.empty()) return;
    Frame& frame = frames_.back();
    if (frame.mapping) {
        assert(frame.expectValue);
        return;
    }
    if (!frame.started) {
        openCollection(frame);
    } else {
        out_.append(static_cast<std::size_t>(frame.column), ' ');
    }
    out_ += "- ";
    place_ = Place::AfterDash;
    placeColumn_ = frame.column;
}

// The first entry of a collection: after a key it starts on the next line.
void Writer::openCollection(Frame& frame) {
    frame.started = true;
    if (frame.place == Place::AfterKey) {
        out_ += '\n';
        out_.append(static_cast<std::size_t>(frame.column), ' ');
    }
}

// A node has been written completely and its line ended. Nothing written is ever looked at
// again, so this is a place where the text so far can go to the sink.
void Writer::finishNode() {
    if (!frames_.empty() && frames_.back().mapping) frames_.back().expectValue = false;
    if (sink_ && out_.size() >= piece_) {
        if (!sinkError_) sinkError_ = sink_(out_);
        out_.clear();  // keeps its room for the next piece
    }
}

void Writer::beginSequence() {
    startNode();
    Frame frame{.mapping = false, .place = place_};
    frame.column = place_ == Place::Top        ? 0
                   : place_ == Place::AfterKey ? nestedColumn(placeColumn_)
                                               : placeColumn_ + 2;
    frames_.push_back(frame);
}

void Writer::beginMapping() {
    beginSequence();
    frames_.back().mapping = true;
}

void Writer::endSequence() {
    closeCollection();
}

void Writer::endMapping() {
    closeCollection();
}

void Writer::closeCollection() {
    assert(!frames_.empty());
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (!frame.started) {
        if (frame.place == Place::AfterKey) out_ += ' ';
        out_ += frame.mapping ? "{}\n" : "[]\n";
    }
    finishNode();
}

void Writer::beginKey() {
    makeRoom();
    assert(!frames_.empty() && frames_.back().mapping && !frames_.back().expectValue);
    Frame& frame = frames_.back();
    if (!frame.started) {
        openCollection(frame);
    } else {
        out_.append(static_cast<std::size_t>(frame.column), ' ');
    }
}

template <class Append>
void Writer::writeKey(bool explicitForm, Append append) {
    Frame& frame = frames_.back();
    if (explicitForm) {
        // "? key", then ":" on a line of its own at the mapping's column.
        out_ += "? ";
        const int content = nestedColumn(frame.column);
        if (!append(BlockPlace{content, content - frame.column})) out_ += '\n';
        out_.append(static_cast<std::size_t>(frame.column), ' ');
    } else {
        append(BlockPlace{0, 0});
    }
    out_ += ':';
    frame.expectValue = true;
    place_ = Place::AfterKey;
    placeColumn_ = frame.column;
}

void Writer::key(std::string_view text) {
    beginKey();
    const TextAnalysis analysis = analyzeText(text);
    writeKey(needsExplicitKey(text, analysis),
             [&](BlockPlace block) { return appendText(out_, text, analysis, block); });
}

void Writer::key(const Value& scalar) {
    if (scalar.kind() == Value::Kind::Text) {
        key(scalar.asText());
        return;
    }
    beginKey();
    writeKey(false, [&](BlockPlace block) { return appendScalar(out_, scalar, block); });
}

void Writer::null() {
    scalar(Value());
}

void Writer::boolean(bool flag) {
    scalar(Value::boolean(flag));
}

void Writer::text(std::string_view text) {
    startNode();
    BlockPlace block{4, 4};
    if (place_ == Place::AfterKey) {
        out_ += ' ';
        block.column = nestedColumn(placeColumn_);
        block.digit = block.column - placeColumn_;
    } else if (place_ == Place::AfterDash) {
        block = {placeColumn_ + 2, 2};
    }
    if (!appendText(out_, text, block)) out_ += '\n';
    finishNode();
}

void Writer::scalar(const Value& scalar) {
    if (scalar.kind() == Value::Kind::Text) {
        text(scalar.asText());
        return;
    }
    startNode();
    if (place_ == Place::AfterKey) out_ += ' ';
    appendScalar(out_, scalar, {0, 0});
    out_ += '\n';
    finishNode();
}

std::string Writer::finish() {
    assert(frames_.empty());
    return std::move(out_);
}

sys::Error Writer::finishToSink() {
    assert(frames_.empty() && sink_);
    if (!sinkError_ && !out_.empty()) sinkError_ = sink_(out_);
    out_.clear();
    return std::move(sinkError_);
}

std::string writeValue(const Value& value, std::size_t expected) {
    Writer writer;
    // The written form of a text is seldom much longer than the text; a quarter more spares most
    // regrowing.
    if (expected > 0) writer.reserve(expected + expected / 4 + 64);
    // Walks the tree with a stack of its own, so that deep nesting cannot exhaust the call
    // stack. Each open collection keeps its entries in the order they are written.
    // Each open mapping keeps its entries, in the order they are written, at [first, end) of
    // `keys`; nested mappings stack theirs after it and are done before it is.
    struct Open {
        const Value* collection;
        std::size_t next;
        std::size_t first;
        std::size_t end;
    };
    std::vector<Open> open;
    std::vector<const MapEntry*> keys;
    auto write = [&](const Value& node) {
        switch (node.kind()) {
            case Value::Kind::Sequence:
                writer.beginSequence();
                open.push_back({&node, 0, 0, node.items().size()});
                break;
            case Value::Kind::Mapping: {
                writer.beginMapping();
                const std::size_t first = keys.size();
                for (const MapEntry& entry : node.entries()) keys.push_back(&entry);
                if (!node.ordered())
                    sortByKey(keys.begin() + static_cast<std::ptrdiff_t>(first), keys.end());
                open.push_back({&node, first, first, keys.size()});
                break;
            }
            default:
                writer.scalar(node);
                break;
        }
    };
    write(value);
    while (!open.empty()) {
        Open& top = open.back();
        const bool mapping = top.collection->kind() == Value::Kind::Mapping;
        if (top.next == top.end) {
            if (mapping) {
                writer.endMapping();
                keys.resize(top.first);
            } else {
                writer.endSequence();
            }
            open.pop_back();
            continue;
        }
        const std::size_t index = top.next++;
        // `write` may grow `open`, so `top` is not used after it.
        if (mapping) {
            const MapEntry& entry = *keys[index];
            writer.key(entry.key);
            write(entry.value);
        } else {
            write(top.collection->items()[index]);
        }
    }
    return writer.finish();
}

}  // namespace tarnwick::yamlform
