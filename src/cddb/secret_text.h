// Memory that holds a password or a credential: overwritten with zeros before it is released, so
// that the secret does not linger in freed memory.
#pragma once

#include <cstddef>
#include <memory>
#include <string.h>  // explicit_bzero
#include <string_view>

inline void wipe(void* bytes, std::size_t count)
{
    if (bytes != nullptr && count > 0)
        explicit_bzero(bytes, count);
}

// An owned, terminated text that wipes itself.
class SecretText {
public:
    SecretText() = default;
    // A copy of the text. Out of memory: std::bad_alloc.
    explicit SecretText(std::string_view text);
    SecretText(SecretText&& other) noexcept : bytes_(std::move(other.bytes_)), size_(other.size_) { other.size_ = 0; }
    SecretText& operator=(SecretText&& other) noexcept
    {
        if (this != &other) {
            clear();
            bytes_ = std::move(other.bytes_);
            size_ = other.size_;
            other.size_ = 0;
        }
        return *this;
    }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { clear(); }

    // Overwrites the text with zeros and releases it.
    void clear()
    {
        if (bytes_)
            wipe(bytes_.get(), size_ + 1);
        bytes_.reset();
        size_ = 0;
    }
    [[nodiscard]] bool empty() const { return !bytes_; }
    [[nodiscard]] std::string_view view() const { return bytes_ ? std::string_view(bytes_.get(), size_) : std::string_view(); }
    [[nodiscard]] char* data() { return bytes_.get(); }
    [[nodiscard]] std::size_t size() const { return size_; }

    // Room for count characters and a terminator, all zero. Out of memory: std::bad_alloc.
    static SecretText with_size(std::size_t count);

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
};
