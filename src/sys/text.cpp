// Texts that may live in a buffer taken over from the C allocator.
#include "sys/text.h"

#include <cstdlib>

namespace tarnwick::sys {

Text Text::adopt(char* data, std::size_t size) noexcept {
    Text text;
    if (size == 0) {
        std::free(data);
        return text;
    }
    // The allocator shrinks a block where it lies (a mapped one with the system's remap), and
    // gives the rest back: a buffer grown by doubling holds up to twice its text.
    if (void* shrunk = std::realloc(data, size)) data = static_cast<char*>(shrunk);
    text.held_.emplace<Adopted>(data, size);
    return text;
}

std::string Text::str() && {
    if (auto* string = std::get_if<std::string>(&held_)) return std::move(*string);
    return std::string(view());
}

Text::Adopted& Text::Adopted::operator=(Adopted&& other) noexcept {
    if (this != &other) {
        std::free(data);
        data = std::exchange(other.data, nullptr);
        size = std::exchange(other.size, 0);
    }
    return *this;
}

Text::Adopted::~Adopted() {
    std::free(data);
}

}  // namespace tarnwick::sys
