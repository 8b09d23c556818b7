// The proxy settings of the freedb client: the file segmora.ini in the user's configuration
// folder, the dialogue that creates it, and the Basic credential that requests through the proxy
// carry.
//
// The file holds up to four lines, each ended by a newline: "PROXYADDR=host", "PROXYPORT=port",
// "PROXYAUTH=1" when the proxy wants a user name and password, and the credential (base64 of
// user:password) when the user chose to save it. That last line is an encoding, not encryption:
// anyone who can read the file can decode it, so the file is created for its owner only (0600),
// in a folder created for its owner only (0700). An empty file means no proxy, ask nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "cddb/dialogue_input.h"
#include "cddb/freedb_settings.h"
#include "cddb/secret_text.h"

struct ProxySettings {
    bool use_proxy = false;                  // connect through the proxy, else straight to the database
    std::array<char, host_name_size> host{};  // the proxy, or database_host() without one
    int port = 0;                            // the proxy's port, or http_port() without one
    SecretText credential;                   // base64 of user:password; empty when there is none
};

inline constexpr int proxy_settings_ok = 0;
// The user's answers ended (end of input) inside the dialogue or the user name question.
inline constexpr int proxy_input_ended = -6;

// user:password: a user name of at most 127 characters, ':' and a password of at most 128.
inline constexpr std::size_t joined_credential_size = 257;
// The longest credential the dialogue makes: base64 of 256 bytes. Line 4 is cut to this length.
inline constexpr std::size_t max_credential_length = 344;

// $XDG_CONFIG_HOME/segmora/segmora.ini, or ~/.config/segmora/segmora.ini when XDG_CONFIG_HOME is
// unset, empty or not an absolute path. Empty when there is no home folder either, or when the
// path would not fit the 1024-byte path buffer.
std::string proxy_config_path();

// Reads the settings from the configuration file; when the file is missing, creates it and runs
// the dialogue first (prompts on standard error, answers from input). When the file can be
// neither opened nor created: "\nWARNING Can't open config file " and the system's reason for
// the path on standard error, and the direct settings. Returns proxy_settings_ok, or
// proxy_input_ended when the answers ended; a half-written file is then removed, so that the
// dialogue comes back next time.
[[nodiscard]] int load_proxy_settings(DialogueInput& input, ProxySettings& settings);

// Reads the settings from an open configuration file (from its start), or the direct settings
// without one. Prints "Using Proxy: %s on Port %d\n" on standard error when a proxy is set. With
// PROXYAUTH=1 and no saved credential it asks for the user name and password. Returns
// proxy_settings_ok or proxy_input_ended.
[[nodiscard]] int read_proxy_config(std::FILE* file, DialogueInput& input, ProxySettings& settings);

// Asks "Username: " (standard output) and the password (without echo) and writes user:password
// into buffer, terminated. The password's own buffer is wiped. Returns false when the answers
// ended; buffer is then empty.
[[nodiscard]] bool ask_user_password(std::span<char, joined_credential_size> buffer, DialogueInput& input);

// The base64 form of the bytes (standard alphabet, '=' padding, no line breaks). Out of memory:
// std::bad_alloc.
[[nodiscard]] SecretText base64_encode(const unsigned char* bytes, std::size_t count);

// A request of at most 1023 bytes, wiped when it goes: through a proxy it carries the credential.
class RequestText {
public:
    RequestText() = default;
    RequestText(const RequestText&) = delete;
    RequestText& operator=(const RequestText&) = delete;
    ~RequestText() { wipe(bytes_.data(), bytes_.size()); }
    // Appends the text. A request that would not fit ends the run (status 1); the fields that go
    // into requests are cut so that this cannot happen.
    void append(std::string_view text);
    [[nodiscard]] const char* data() const { return bytes_.data(); }
    [[nodiscard]] std::size_t size() const { return length_; }

private:
    std::array<char, 1024> bytes_{};
    std::size_t length_ = 0;
};

// Appends "Proxy-Authorization: Basic <credential>\n" when the settings hold a credential.
void append_credential_line(RequestText& request, const ProxySettings& settings);
