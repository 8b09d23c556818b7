#include "wrap/member_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "common/terminal_text.h"
#include "mp3/cutting/piece_output.h"

namespace {

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A descriptor this module opened; the working directory (AT_FDCWD) is never closed.
class Descriptor {
public:
    explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : descriptor_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~Descriptor() { reset(); }

    int get() const { return descriptor_; }
    bool valid() const { return descriptor_ >= 0 || descriptor_ == AT_FDCWD; }
    int release()
    {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return descriptor;
    }
    void reset(int descriptor = -1)
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        descriptor_ = descriptor;
    }

private:
    int descriptor_;
};

// The -d directory is the user's own choice and is taken as it is, a symbolic link included.
Descriptor open_root(const char* output_dir)
{
    if (output_dir == nullptr)
        return Descriptor(AT_FDCWD);
    return Descriptor(::open(output_dir, directory_flags & ~O_NOFOLLOW));
}

// "." and the empty part between two '/' stay where they are.
bool stays_in_place(std::string_view part)
{
    return part.empty() || part == ".";
}

std::string under_output_dir(const char* output_dir, std::string_view path)
{
    std::string name;
    if (output_dir != nullptr) {
        name = output_dir;
        name += '/';
    }
    name += path;
    return name;
}

// Opens one part of a path as a directory under parent. A symbolic link there is refused with
// ELOOP, as O_NOFOLLOW says it (with O_DIRECTORY Linux says ENOTDIR, which misleads).
Descriptor open_directory_part(int parent, const std::string& part)
{
    Descriptor directory(::openat(parent, part.c_str(), directory_flags));
    if (!directory.valid() && errno == ENOTDIR) {
        struct stat status {};
        if (::fstatat(parent, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
            errno = ELOOP;
        else
            errno = ENOTDIR;
    }
    return directory;
}

// Opens the directory that holds the path's last part, part by part from the root, never through a
// symbolic link. Returns an invalid descriptor (errno set) when a part is missing or no directory.
Descriptor open_parent(const char* output_dir, std::string_view path)
{
    Descriptor directory = open_root(output_dir);
    std::size_t begin = 0;
    for (std::size_t slash; directory.valid() && (slash = path.find('/', begin)) != std::string_view::npos;
         begin = slash + 1) {
        const std::string part(path.substr(begin, slash - begin));
        if (!stays_in_place(part))
            directory = open_directory_part(directory.get(), part);
    }
    return directory;
}

}  // namespace

std::optional<std::string_view> member_path(std::string_view name)
{
    const std::size_t first = name.find_first_not_of('/');
    if (first == std::string_view::npos)
        return std::nullopt;
    const std::string_view path = name.substr(first);
    std::size_t begin = 0;
    for (;;) {
        const std::size_t slash = path.find('/', begin);
        const std::string_view part = path.substr(begin, slash == std::string_view::npos ? slash : slash - begin);
        if (part == "..")
            return std::nullopt;
        if (slash == std::string_view::npos)
            return stays_in_place(part) ? std::nullopt : std::optional<std::string_view>(path);
        begin = slash + 1;
    }
}

MemberDirectories make_member_directories(const char* output_dir, std::string_view path)
{
    // The first part that fails is the one named, with the reason the system gave for it.
    const auto failed = [&](std::size_t slash) {
        const int error = errno;
        return MemberDirectories{member_directory_failed,
                                 under_output_dir(output_dir, terminal_text(path.substr(0, slash + 1))), error};
    };
    Descriptor directory;
    std::size_t begin = 0;
    for (std::size_t slash; (slash = path.find('/', begin)) != std::string_view::npos && slash < member_directory_limit;
         begin = slash + 1) {
        const std::string part(path.substr(begin, slash - begin));
        if (stays_in_place(part))
            continue;
        if (!directory.valid()) {
            directory = open_root(output_dir);
            if (!directory.valid())
                return failed(slash);
        }
        Descriptor child = open_directory_part(directory.get(), part);
        if (!child.valid() && errno == ENOENT) {
            if (::mkdirat(directory.get(), part.c_str(), 0755) != 0)
                return failed(slash);
            child = open_directory_part(directory.get(), part);
        }
        // A symbolic link (ELOOP), a file in the way (ENOTDIR) or no access: said as it is.
        if (!child.valid())
            return failed(slash);
        directory = std::move(child);
    }
    return {};
}

MemberOutput::~MemberOutput()
{
    file_.discard();
    if (directory_ >= 0)
        ::close(directory_);
}

void MemberOutput::discard()
{
    file_.discard();
}

int MemberOutput::open(int directory, std::string_view leaf)
{
    file_.discard();
    if (directory_ >= 0)
        ::close(directory_);
    directory_ = directory;
    // O_NONBLOCK keeps a FIFO in the way from holding the run until someone reads it.
    return file_.open_in(directory_ >= 0 ? directory_ : AT_FDCWD, leaf,
                         piece_outputs_keep_existing() ? ExistingFile::keep : ExistingFile::replace,
                         O_WRONLY | O_NONBLOCK);
}

bool MemberOutput::close()
{
    const int error = file_.commit();
    errno = error;
    return error == 0;
}

int open_member_output(MemberOutput& output, const char* output_dir, std::string_view path,
                       const struct stat& input_status, int& system_error)
{
    Descriptor directory = open_parent(output_dir, path);
    if (!directory.valid()) {
        system_error = errno;
        return member_output_not_opened;
    }
    const std::string leaf(path.substr(path.rfind('/') + 1));
    // The input itself at the member's name is left as it is; the caller refuses the member.
    struct stat status {};
    if (::fstatat(directory.get(), leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        status.st_dev == input_status.st_dev && status.st_ino == input_status.st_ino)
        return member_output_is_input;

    const int held_directory = directory.get() == AT_FDCWD ? -1 : directory.release();
    const int error = output.open(held_directory, leaf);
    if (error != 0) {
        system_error = error;
        return member_output_not_opened;
    }
    if (output.descriptor() >= 0) {
        const int flags = ::fcntl(output.descriptor(), F_GETFL);
        if (flags == -1 || ::fcntl(output.descriptor(), F_SETFL, flags & ~O_NONBLOCK) == -1) {
            system_error = errno;
            output.discard();
            return member_output_not_opened;
        }
    }
    return member_output_opened;
}
