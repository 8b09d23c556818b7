/*
 * Turns the user's configuration file, or the answers to a dialogue, into the host, port and
 * credential that a request needs. load_proxy_settings opens the file or creates it, and in both
 * cases read_proxy_config does the parsing, so fresh answers take the same path as saved ones.
 * User name and password are joined, encoded as base64 and held in a SecretText until
 * append_credential_line copies them into a request.
 */
#include "cddb/proxy_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/exit.h"
#include "common/exit_status.h"
#include "common/text.h"

namespace {

constexpr std::size_t config_path_size = 1024;
constexpr std::size_t answer_size = 100;      // dialogue answers: 99 characters
constexpr std::size_t user_name_size = 128;   // 127 characters
// Unlike the sizes above, this counts characters without a terminator: 127 + ':' + 128 +
// terminator makes the 257 of joined_credential_size.
constexpr std::size_t password_length = 128;
// A file line: long enough for the credential line the dialogue writes.
constexpr std::size_t config_line_size = max_credential_length + 1;

// The configuration file with a stdio buffer of our own, which is wiped once the file is closed:
// it has held the credential line.
class ConfigFile {
public:
    // Takes ownership of the stream, which may be null. setvbuf has to come before any other
    // operation on the stream, so it is done here.
    explicit ConfigFile(std::FILE* file) : file_(file)
    {
        if (file_ != nullptr)
            std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
    }
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;
    ~ConfigFile() { close(); }
    void close()
    {
        // fclose may still flush from buffer_, so the wipe must follow it. The null file_ makes a
        // second call, such as the destructor's, harmless.
        if (file_ != nullptr)
            std::fclose(file_);
        file_ = nullptr;
        wipe(buffer_.data(), buffer_.size());
    }
    [[nodiscard]] std::FILE* get() const { return file_; }

private:
    std::FILE* file_;
    std::array<char, 1024> buffer_{};
};

// Reads one line of the file without its line end, keeping the first size - 1 characters; the
// rest of a longer line is dropped. Returns false at the end of the file.
bool read_config_line(std::FILE* file, std::span<char, config_line_size> line)
{
    std::size_t kept = 0;
    // Tells an empty line (true, with empty text) from the end of the file (false).
    bool any = false;
    int byte;
    while ((byte = std::getc(file)) != EOF) {
        any = true;
        if (byte == '\n')
            break;
        // One place stays reserved for the terminator: with 345 bytes, 344 characters are kept,
        // and reading goes on to the newline so that the next call starts on a fresh line.
        if (kept + 1 < line.size())
            line[kept++] = static_cast<char>(byte);
    }
    if (kept > 0 && line[kept - 1] == '\r')
        --kept;
    line[kept] = '\0';
    return any;
}

// The decimal number at the start of the text, as atol reads it, held within int.
int read_port(const char* text)
{
    // "8080" gives 8080 and text without a leading number gives 0. The range of valid ports is not
    // checked here.
    long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// Asks the user name and password and makes the credential from them.
bool ask_credential(DialogueInput& input, SecretText& credential)
{
    // Holds the password in plain form, so it is wiped below whether or not the user answered.
    std::array<char, joined_credential_size> joined{};
    bool answered = ask_user_password(joined, input);
    if (answered)
        credential = base64_encode(reinterpret_cast<const unsigned char*>(joined.data()), std::strlen(joined.data()));
    wipe(joined.data(), joined.size());
    return answered;
}

// Only a lowercase 'y' in first place is a yes; "Y" counts as no.
bool answered_yes(const char* answer)
{
    return answer[0] == 'y';
}

// A folder the dialogue may create: owner-only. One that exists is left as it is.
bool make_private_folder(const std::string& path)
{
    // EEXIST also covers a plain file of that name; the open that follows then fails and
    // load_proxy_settings prints its warning.
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// The dialogue, writing the answers into the new, empty file. Returns false when the answers
// ended before it was complete.
bool run_dialogue(DialogueInput& input, std::FILE* file)
{
    std::array<char, answer_size> answer{};
    auto ask = [&](const char* prompt) {
        std::fputs(prompt, stderr);
        return read_answer(input, answer.data(), answer.size());
    };
    if (!ask("Will you use a proxy? (y/n): "))
        return false;
    // A no is a success with nothing written: read_proxy_config then finds no first line and picks
    // the direct settings.
    if (!answered_yes(answer.data()))
        return true;
    if (!ask("Proxy Address: "))
        return false;
    std::fprintf(file, "PROXYADDR=%s\n", answer.data());
    if (!ask("Proxy Port: "))
        return false;
    std::fprintf(file, "PROXYPORT=%s\n", answer.data());
    if (!ask("Need authentication? (y/n): "))
        return false;
    if (!answered_yes(answer.data()))
        return true;
    // Written before the question about saving, so that after a no the file ends here and
    // read_proxy_config asks for the password on each run.
    std::fputs("PROXYAUTH=1\n", file);
    if (!ask("Would you like to save password (insecure)? (y/n): "))
        return false;
    if (!answered_yes(answer.data()))
        return true;
    SecretText credential;
    if (!ask_credential(input, credential))
        return false;
    std::fwrite(credential.data(), 1, credential.size(), file);
    std::fputc('\n', file);
    return true;
}

}  // namespace

std::string proxy_config_path()
{
    std::string base;
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    if (config_home != nullptr && config_home[0] == '/') {
        base = config_home;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0')
            return {};
        base = std::string(home) + "/.config";
    }
    std::string path = base + "/segmora/segmora.ini";
    if (path.size() >= config_path_size)
        return {};
    return path;
}

int load_proxy_settings(DialogueInput& input, ProxySettings& settings)
{
    const std::string path = proxy_config_path();
    if (!path.empty()) {
        // Any failure, not just a missing file, leads on to the creation below, where O_EXCL keeps
        // an existing but unreadable file from being overwritten.
        int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor >= 0) {
            // When fdopen fails the descriptor still belongs to this function, hence the close by
            // hand; otherwise ConfigFile closes it through the stream.
            ConfigFile file(fdopen(descriptor, "r"));
            if (file.get() == nullptr) {
                ::close(descriptor);
            } else {
                return read_proxy_config(file.get(), input, settings);
            }
        }
    }

    int descriptor = -1;
    if (!path.empty()) {
        // Two cuts at the last slash: "/home/u/.config/segmora/segmora.ini" gives the folder
        // "/home/u/.config/segmora" and the base "/home/u/.config". The base must be made first,
        // as mkdir creates one level only.
        const std::string folder = path.substr(0, path.rfind('/'));
        const std::string base = folder.substr(0, folder.rfind('/'));
        if (make_private_folder(base) && make_private_folder(folder))
            descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    } else {
        // No system call has failed on this path, so perror below is given a reason.
        errno = ENOENT;
    }
    std::FILE* stream = descriptor >= 0 ? fdopen(descriptor, "w+") : nullptr;
    if (stream == nullptr) {
        if (descriptor >= 0)
            ::close(descriptor);
        std::fputs("\nWARNING Can't open config file ", stderr);
        std::perror(path.empty() ? "segmora/segmora.ini" : path.c_str());
        return read_proxy_config(nullptr, input, settings);
    }

    ConfigFile file(stream);
    if (!run_dialogue(input, file.get())) {
        // Closed explicitly so that the stream is finished before its name is removed; the
        // destructor would run only after the unlink.
        file.close();
        unlink(path.c_str());
        return proxy_input_ended;
    }
    // The file is complete now; an unanswered user name question below leaves it in place.
    std::fflush(file.get());
    // The stream was opened "w+", so the answers can be read back through it once
    // read_proxy_config has moved to the start.
    return read_proxy_config(file.get(), input, settings);
}

// The lines are taken strictly in order, and the first one that is missing or lacks its key ends
// the parsing with what was found so far. That still counts as proxy_settings_ok; only unanswered
// questions give proxy_input_ended.
int read_proxy_config(std::FILE* file, DialogueInput& input, ProxySettings& settings)
{
    settings.use_proxy = false;
    settings.host.fill('\0');
    settings.port = 0;
    settings.credential.clear();

    std::array<char, config_line_size> line{};
    // Every return goes through here, since line may hold the credential. Without use_proxy, a
    // host already copied from the file is replaced too, so an address line with no port line
    // after it yields the direct settings.
    auto finish = [&](int result) {
        wipe(line.data(), line.size());
        if (!settings.use_proxy) {
            copy_text(settings.host, database_host());
            settings.port = http_port();
        }
        return result;
    };
    if (file == nullptr || std::fseek(file, 0, SEEK_SET) != 0)
        return finish(proxy_settings_ok);

    if (!read_config_line(file, line) || std::strstr(line.data(), "PROXYADDR") == nullptr)
        return finish(proxy_settings_ok);
    // The pointer reaches into line, so the value must be copied before the next read reuses that
    // buffer.
    if (const char* equals = std::strchr(line.data(), '='); equals != nullptr)
        copy_text(settings.host, equals + 1);

    if (!read_config_line(file, line) || std::strstr(line.data(), "PROXYPORT") == nullptr)
        return finish(proxy_settings_ok);
    if (const char* equals = std::strchr(line.data(), '='); equals != nullptr) {
        settings.port = read_port(equals + 1);
        // The proxy counts as set only from here, once a port line with '=' has followed the
        // address.
        settings.use_proxy = true;
        std::fprintf(stderr, "Using Proxy: %s on Port %d\n", settings.host.data(), settings.port);
    }

    if (!read_config_line(file, line) || std::strstr(line.data(), "PROXYAUTH") == nullptr)
        return finish(proxy_settings_ok);
    const char* equals = std::strchr(line.data(), '=');
    if (equals == nullptr || equals[1] != '1')
        return finish(proxy_settings_ok);

    // A fourth line is taken as the credential as it stands, without checking that it is base64.
    // Only the end of the file leads to the question.
    if (read_config_line(file, line)) {
        settings.credential = SecretText(std::string_view(line.data()));
        return finish(proxy_settings_ok);
    }
    if (!ask_credential(input, settings.credential))
        return finish(proxy_input_ended);
    return finish(proxy_settings_ok);
}

bool ask_user_password(std::span<char, joined_credential_size> buffer, DialogueInput& input)
{
    // Emptied first, so that both early returns leave an empty text.
    buffer[0] = '\0';
    std::fputs("Username: ", stdout);
    std::array<char, user_name_size> user{};
    if (!read_answer(input, user.data(), user.size()))
        return false;
    char* password = read_password(input);
    if (password == nullptr) {
        wipe(user.data(), user.size());
        return false;
    }
    // Measured before the cut to 128 characters, because the wipe below must cover everything
    // typed, not just the part used.
    const std::size_t typed = std::strlen(password);
    copy_text(buffer.data(), buffer.size(), user.data());
    append_text(buffer.data(), buffer.size(), ":");
    append_text(buffer.data(), buffer.size(), std::string_view(password, typed < password_length ? typed : password_length));
    wipe(password, typed);
    wipe(user.data(), user.size());
    return true;
}

SecretText base64_encode(const unsigned char* bytes, std::size_t count)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8,
    // and 256 bytes give 344.
    SecretText encoded = SecretText::with_size((count + 2) / 3 * 4);
    char* out = encoded.data();
    std::size_t at = 0;
    for (; at + 3 <= count; at += 3) {
        // Three bytes form a 24-bit number that is read as four 6-bit indexes, highest first:
        // "Man" is 0x4D616E, which splits into 19, 22, 5, 46 and gives "TWFu".
        const unsigned value = (bytes[at] << 16) | (bytes[at + 1] << 8) | bytes[at + 2];
        *out++ = alphabet[(value >> 18) & 63];
        *out++ = alphabet[(value >> 12) & 63];
        *out++ = alphabet[(value >> 6) & 63];
        *out++ = alphabet[value & 63];
    }
    // One or two bytes are left over. The missing ones count as zero bits and '=' fills the group:
    // "Ma" gives "TWE=" and "M" gives "TQ==".
    if (at < count) {
        const bool two = at + 1 < count;
        const unsigned value = (bytes[at] << 16) | (two ? bytes[at + 1] << 8 : 0);
        *out++ = alphabet[(value >> 18) & 63];
        *out++ = alphabet[(value >> 12) & 63];
        *out++ = two ? alphabet[(value >> 6) & 63] : '=';
        *out++ = '=';
    }
    return encoded;
}

void RequestText::append(std::string_view text)
{
    // With >= one byte stays free for the terminator: at length 1000, 23 more bytes fit and 24 do
    // not. As length_ never exceeds 1023, the subtraction cannot wrap.
    if (text.size() >= bytes_.size() - length_)
        error_exit("the request does not fit its buffer.", exit_status::failure);
    std::memcpy(bytes_.data() + length_, text.data(), text.size());
    length_ += text.size();
    bytes_[length_] = '\0';
}

void append_credential_line(RequestText& request, const ProxySettings& settings)
{
    // Without a credential the request stays unchanged, so callers need not check first.
    if (settings.credential.empty())
        return;
    request.append("Proxy-Authorization: Basic ");
    request.append(settings.credential.view());
    request.append("\n");
}
