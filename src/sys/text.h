// Texts that may live in a buffer taken over from the C allocator. Callers use Text.
#pragma once

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarnwick::sys {

// The bytes of a text, held in a std::string or in a buffer from malloc that the text has taken
// over (adopt), so that a large text made by a C library becomes a value without being copied:
// copying many megabytes costs less than the fresh memory that the copy needs. Either way it
// reads as a std::string_view, compares by its bytes and is freed with the text. A copy is an
// independent std::string; a move takes the buffer along and leaves the text empty.
class Text {
  public:
    Text() noexcept = default;
    Text(std::string text) noexcept : held_(std::move(text)) {}  // NOLINT: converts, as texts do
    Text(std::string_view text) : held_(std::in_place_type<std::string>, text) {}  // NOLINT
    Text(const char* text) : Text(std::string_view(text)) {}                       // NOLINT

    // Takes over `data`, a buffer from malloc (or realloc) of at least `size` bytes, and gives
    // back what lies beyond them to the allocator; the buffer is shrunk where it lies, never
    // copied. The text frees it with free(). A `size` of 0 frees it at once.
    static Text adopt(char* data, std::size_t size) noexcept;

    // Replaces the text by a copy of `text`, reusing the string that it holds.
    void assign(std::string_view text) {
        if (auto* string = std::get_if<std::string>(&held_))
            string->assign(text);
        else
            held_.emplace<std::string>(text);
    }

    Text(const Text& other) : Text(other.view()) {}
    Text& operator=(const Text& other) {
        if (this != &other) held_ = std::string(other.view());
        return *this;
    }
    Text(Text&& other) noexcept = default;
    Text& operator=(Text&& other) noexcept = default;
    ~Text() = default;

    std::string_view view() const noexcept {
        if (const auto* adopted = std::get_if<Adopted>(&held_))
            return {adopted->data, adopted->size};
        return *std::get_if<std::string>(&held_);
    }
    operator std::string_view() const noexcept { return view(); }  // NOLINT: reads as a view
    const char* data() const noexcept { return view().data(); }
    std::size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return size() == 0; }
    // Whether the bytes lie in an adopted buffer.
    bool adopted() const noexcept { return std::holds_alternative<Adopted>(held_); }

    // The text as a std::string: a held string moved out or copied, an adopted buffer copied.
    std::string str() const& { return std::string(view()); }
    std::string str() &&;

    friend bool operator==(const Text& a, const Text& b) noexcept { return a.view() == b.view(); }
    // Against anything that reads as a view (std::string, literals), without a Text made for it.
    template <class Other>
    requires(!std::same_as<Other, Text> &&
             std::is_convertible_v<const Other&, std::string_view>) friend bool
    operator==(const Text& a, const Other& b) noexcept {
        return a.view() == std::string_view(b);
    }

  private:
    // An adopted buffer: freed once, by whichever owner holds it last.
    struct Adopted {
        char* data = nullptr;
        std::size_t size = 0;

        Adopted(char* buffer, std::size_t bytes) noexcept : data(buffer), size(bytes) {}
        Adopted(Adopted&& other) noexcept
            : data(std::exchange(other.data, nullptr)), size(std::exchange(other.size, 0)) {}
        Adopted& operator=(Adopted&& other) noexcept;
        Adopted(const Adopted&) = delete;
        Adopted& operator=(const Adopted&) = delete;
        ~Adopted();
    };

    std::variant<std::string, Adopted> held_;
};

}  // namespace tarnwick::sys
