/*
 * Allocates count + 1 zeroed characters for each text, so the terminator is in place before
 * anything is copied in.
 */
#include "cddb/secret_text.h"

#include <cstring>

SecretText::SecretText(std::string_view text) : SecretText(with_size(text.size()))
{
    if (!text.empty())
        std::memcpy(bytes_.get(), text.data(), text.size());
}

SecretText SecretText::with_size(std::size_t count)
{
    SecretText secret;
    secret.bytes_.reset(new char[count + 1]());
    secret.size_ = count;
    return secret;
}
