#include "common/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// The unfinished files a stop must remove, kept where a signal handler can read them without a
// lock or an allocation: a few fixed records, each a folder's descriptor and a hidden file's name
// in a fixed buffer. A record is filled before it is marked in use and unmarked only after its
// file was renamed or removed, so a stop at any instant finds every hidden file there is (or a
// name that is gone already, which unlinkat passes over).
constexpr std::size_t hidden_name_size = 64;
constexpr std::size_t pending_slots = 8;

struct PendingFile {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 in use
    std::atomic<int> folder{AT_FDCWD};
    char name[hidden_name_size] = {};
};

std::array<PendingFile, pending_slots> pending;
static_assert(OutputFile::default_in_place_flags == O_RDWR);
static_assert(std::atomic<int>::is_always_lock_free, "the stop handler reads the records without a lock");

std::atomic<unsigned> hidden_counter{0};

int claim_slot(int folder, const std::string& name)
{
    if (name.size() >= hidden_name_size)
        return -1;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        int expected = 0;
        if (!pending[i].state.compare_exchange_strong(expected, 1))
            continue;
        std::memcpy(pending[i].name, name.c_str(), name.size() + 1);
        pending[i].folder.store(folder);
        pending[i].state.store(2);
        return static_cast<int>(i);
    }
    return -1;
}

void free_slot(int slot)
{
    if (slot >= 0)
        pending[static_cast<std::size_t>(slot)].state.store(0);
}

extern "C" void remove_pending_and_stop(int signal_number)
{
    const int saved = errno;
    for (PendingFile& file : pending)
        if (file.state.load() == 2)
            (void)unlinkat(file.folder.load(), file.name, 0);
    errno = saved;
    // The handler was installed to reset itself and not to hold the signal back: raised again,
    // the default action ends the program by it.
    (void)raise(signal_number);
}

constexpr std::array<int, 3> stop_signals{SIGINT, SIGTERM, SIGHUP};

bool is_in_place_kind(mode_t mode)
{
    return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
}

int close_descriptor(int& descriptor)
{
    if (descriptor < 0)
        return 0;
    const int closed = ::close(descriptor);
    descriptor = -1;
    // Linux closes the descriptor even when close reports EINTR; the data went with it.
    return closed == 0 ? 0 : errno;
}

}  // namespace

OutputFile::~OutputFile()
{
    discard();
}

int OutputFile::open(const std::string& path, ExistingFile existing, int in_place_flags)
{
    discard();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return open_leaf(AT_FDCWD, path, existing, in_place_flags);
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return errno;
    const int result = open_leaf(descriptor, std::string_view(path).substr(slash + 1), existing, in_place_flags);
    if (result != 0) {
        ::close(descriptor);
        return result;
    }
    folder_ = descriptor;
    return 0;
}

int OutputFile::open_in(int folder, std::string_view leaf, ExistingFile existing, int in_place_flags)
{
    discard();
    return open_leaf(folder, leaf, existing, in_place_flags);
}

int OutputFile::open_leaf(int folder, std::string_view leaf, ExistingFile existing, int in_place_flags)
{
    const int result = prepare(folder, leaf, existing, in_place_flags);
    if (result != 0) {
        close_descriptor(descriptor_);
        leaf_.clear();
        hidden_.clear();
        in_place_ = false;
    }
    return result;
}

int OutputFile::prepare(int folder, std::string_view leaf, ExistingFile existing, int in_place_flags)
{
    if (leaf.empty() || leaf == "." || leaf == "..")
        return EISDIR;
    leaf_ = leaf;
    folder_used_ = folder;
    existing_ = existing;
    struct stat there {};
    const bool exists = ::fstatat(folder, leaf_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return errno;
    if (exists && S_ISLNK(there.st_mode))
        return ELOOP;
    if (exists && S_ISDIR(there.st_mode))
        return EISDIR;
    if (exists && is_in_place_kind(there.st_mode)) {
        // O_NOFOLLOW: a link that took the name's place meanwhile is not followed either.
        descriptor_ = ::openat(folder, leaf_.c_str(), in_place_flags | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor_ < 0 && errno == EACCES && (in_place_flags & O_ACCMODE) == O_RDWR)
            descriptor_ = ::openat(folder, leaf_.c_str(), (in_place_flags & ~O_ACCMODE) | O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor_ < 0)
            return errno;
        if (::fstat(descriptor_, &status_) != 0)
            return errno;
        if (is_in_place_kind(status_.st_mode)) {
            in_place_ = true;
            return 0;
        }
        // A regular file took the device's place: it is replaced as any other.
        close_descriptor(descriptor_);
    }
    for (int attempt = 0;; ++attempt) {
        char name[hidden_name_size];
        std::snprintf(name, sizeof name, ".segmora-%ld-%u.part", static_cast<long>(::getpid()),
                      hidden_counter.fetch_add(1));
        // Recorded before it exists: a stop between the creation and the record would leave it.
        slot_ = claim_slot(folder, name);
        descriptor_ = ::openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor_ >= 0) {
            hidden_ = name;
            break;
        }
        const int error = errno;
        free_slot(slot_);
        slot_ = -1;
        if (error != EEXIST || attempt == 99)
            return error;
    }
    if (::fstat(descriptor_, &status_) != 0) {
        const int error = errno;
        discard();
        return error;
    }
    in_place_ = false;
    return 0;
}

int OutputFile::commit()
{
    int error = close_descriptor(descriptor_);
    if (error == 0 && !hidden_.empty()) {
        if (existing_ == ExistingFile::keep)
            error = rename_without_replace(folder_used_, hidden_.c_str(), leaf_.c_str());
        else if (::renameat(folder_used_, hidden_.c_str(), folder_used_, leaf_.c_str()) != 0)
            error = errno;
        if (error == 0) {
            hidden_.clear();
            free_slot(slot_);
            slot_ = -1;
        }
    }
    if (error != 0)
        discard();
    release_folder();
    return error;
}

void OutputFile::discard()
{
    const int saved = errno;
    close_descriptor(descriptor_);
    if (!hidden_.empty())
        (void)::unlinkat(folder_used_, hidden_.c_str(), 0);
    hidden_.clear();
    free_slot(slot_);
    slot_ = -1;
    release_folder();
    errno = saved;
}

void OutputFile::release_folder()
{
    if (folder_ >= 0)
        ::close(folder_);
    folder_ = -1;
}

NameKind name_kind(const char* path)
{
    struct stat status {};
    if (::lstat(path, &status) != 0)
        return NameKind::missing;
    if (S_ISLNK(status.st_mode))
        return NameKind::symbolic_link;
    if (S_ISDIR(status.st_mode))
        return NameKind::directory;
    return S_ISREG(status.st_mode) ? NameKind::regular : NameKind::other_file;
}

int rename_without_replace(int folder, const char* from, const char* to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
    // A link fails where the name is taken; the hidden name then goes.
    if (::linkat(folder, from, folder, to, 0) != 0)
        return errno;
    (void)::unlinkat(folder, from, 0);
    return 0;
}

void install_stop_handlers()
{
    struct sigaction action {};
    action.sa_handler = remove_pending_and_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (const int signal_number : stop_signals) {
        struct sigaction before {};
        // A signal the caller set to be ignored (nohup, a shell's background job) stays ignored.
        if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        (void)sigaction(signal_number, &action, nullptr);
    }
}

void block_stop_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : stop_signals)
        sigaddset(&set, signal_number);
    (void)pthread_sigmask(SIG_BLOCK, &set, nullptr);
}
