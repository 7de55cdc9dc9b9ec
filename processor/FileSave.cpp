#include "FileSave.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

namespace kestrune
{
namespace
{
std::atomic<WriteFunction> writeFunction{&::write};

constexpr std::string_view kMark = ".kestrune-", kSuffix = ".partial", kOldSuffix = ".tmp";

// A writer's temporary file is new for this long, in seconds: while its writer lives it may not hold its
// lock yet.
constexpr std::time_t kNewForSeconds = 60;

// A disk that fills up takes part of a write and refuses the rest: every byte is checked.
bool writeAll(int fd, std::string_view bytes)
{
    const auto write = writeFunction.load();
    while (!bytes.empty())
    {
        const auto n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void syncFolder(const juce::File& folder)
{
    if (const int fd = ::open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0)
    {
        (void)::fsync(fd);
        ::close(fd);
    }
}

// "<pid>-<count>": the process id.
std::optional<pid_t> writerOf(std::string_view text)
{
    const auto dash = text.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == text.size() ||
        text.find_first_not_of("0123456789-") != std::string_view::npos || text.find('-', dash + 1) != std::string_view::npos)
        return std::nullopt;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + dash, pid);
    if (error != std::errc() || end != text.data() + dash || pid <= 0)
        return std::nullopt;
    return pid;
}

struct Leftover
{
    std::string_view target; // the name of the file it was to replace
    pid_t writer;
};

// PartialFile's naming, or the hidden naming earlier builds gave the temporary files of presets and
// preferences: ".<target>.<pid>-<count>.tmp".
std::optional<Leftover> leftoverNamed(std::string_view name)
{
    if (name.size() < 2 || name.front() != '.')
        return std::nullopt;
    name.remove_prefix(1);
    if (name.size() > kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix)
    {
        name.remove_suffix(kSuffix.size());
        const auto mark = name.rfind(kMark);
        const auto writer = mark == std::string_view::npos ? std::nullopt : writerOf(name.substr(mark + kMark.size()));
        if (!writer || mark == 0)
            return std::nullopt;
        return Leftover{name.substr(0, mark), *writer};
    }
    if (name.size() > kOldSuffix.size() && name.substr(name.size() - kOldSuffix.size()) == kOldSuffix)
    {
        name.remove_suffix(kOldSuffix.size());
        const auto dot = name.rfind('.');
        const auto writer = dot == std::string_view::npos ? std::nullopt : writerOf(name.substr(dot + 1));
        if (!writer || dot == 0)
            return std::nullopt;
        const auto target = name.substr(0, dot);
        const bool ours = (target.size() > 8 && target.substr(target.size() - 8) == ".kpreset") ||
                          target == "KestruneRoomPreferences.settings" || target == "KestruneRoom.settings";
        if (!ours)
            return std::nullopt;
        return Leftover{target, *writer};
    }
    return std::nullopt;
}

bool processLives(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno == EPERM;
}
} // namespace

PartialFile::PartialFile(const juce::File& targetIn) : target(targetIn)
{
    static std::atomic<unsigned> count{0};
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt)
    {
        file = target.getSiblingFile("." + target.getFileName() + juce::String(kMark.data()) + juce::String(::getpid()) +
                                     "-" + juce::String(count.fetch_add(1)) + juce::String(kSuffix.data()));
        fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    created = fd >= 0;
    // Where the file system has no locks, the process id in the name still keeps it while this one lives.
    if (created)
        (void)::flock(fd, LOCK_EX);
}

PartialFile::~PartialFile()
{
    if (fd >= 0)
        ::close(fd);
    if (created && !moved)
        ::unlink(file.getFullPathName().toRawUTF8());
}

bool PartialFile::moveIntoPlace()
{
    if (!created || moved)
        return false;
    // A close that fails tells of a write that did not reach the disk. From here to the rename the file
    // is unlocked, but new, and its writer lives.
    if (fd >= 0 && ::close(std::exchange(fd, -1)) != 0)
        return false;
    if (::rename(file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return false;
    moved = true;
    syncFolder(target.getParentDirectory());
    return true;
}

void removeLeftovers(const juce::File& folder, const juce::String& targetName)
{
    DIR* const listing = ::opendir(folder.getFullPathName().toRawUTF8());
    if (listing == nullptr)
        return;
    const int dirFd = ::dirfd(listing);
    const auto wanted = targetName.toStdString();
    const auto now = std::time(nullptr);
    while (const auto* entry = ::readdir(listing))
    {
        const auto leftover = leftoverNamed(entry->d_name);
        if (!leftover || (!wanted.empty() && leftover->target != wanted))
            continue;
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened
        {
        }, named{};
        const bool removable = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
                               ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                               !(processLives(leftover->writer) && now - opened.st_mtime < kNewForSeconds) &&
                               ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                               named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
        if (removable)
            ::unlinkat(dirFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(listing);
}

ScopedWriteFunction::ScopedWriteFunction(WriteFunction function) : previous(writeFunction.exchange(function))
{
}
ScopedWriteFunction::~ScopedWriteFunction()
{
    writeFunction.store(previous);
}

bool replaceFileWhole(const juce::File& target, std::string_view bytes)
{
    if (target == juce::File() || target.isDirectory())
        return false;
    removeLeftovers(target.getParentDirectory());
    PartialFile partial(target);
    if (!partial.isOpen())
        return false;

    // A file that is replaced keeps its permissions.
    struct stat old
    {
    };
    if (::stat(target.getFullPathName().toRawUTF8(), &old) == 0)
        (void)::fchmod(partial.descriptor(), old.st_mode & 07777);

    return writeAll(partial.descriptor(), bytes) && ::fsync(partial.descriptor()) == 0 && partial.moveIntoPlace();
}
} // namespace kestrune
