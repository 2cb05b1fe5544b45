// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "output/savefile.h"

#include "output/savefile_p.h"

#include "support/displayname.h"
#include "support/workerpool.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The named temporary files of the saves in progress, for discardPendingSave() in a signal
// handler: a slot's path is written before its flag is set, and read only while it is set.
// Several saves can be in progress at once (saveSideBySide), each in a slot of its own.
struct PendingSlot
{
    char path[PATH_MAX];
    std::atomic<bool> set{false};
    std::atomic<bool> taken{false};
};
constexpr int PendingSlots = 16;
PendingSlot g_pending[PendingSlots];
static_assert(std::atomic<bool>::is_always_lock_free);

// Remembers a named temporary file; returns its slot, or -1 when it cannot be remembered. An
// unnamed one (O_TMPFILE) needs nothing: it vanishes by itself with the process.
int rememberPendingFile(const std::string &path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < PendingSlots; ++i) {
        PendingSlot &slot = g_pending[i];
        if (slot.taken.exchange(true, std::memory_order_acquire))
            continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.set.store(true, std::memory_order_release);
        return i;
    }
    return -1;
}

void forgetPendingFile(int slot)
{
    if (slot < 0)
        return;
    g_pending[slot].set.store(false, std::memory_order_release);
    g_pending[slot].taken.store(false, std::memory_order_release);
}

std::string systemReason(int error)
{
    return std::strerror(error);
}

std::function<void()> &beforeCommitHook()
{
    static std::function<void()> hook;
    return hook;
}

std::string saveErrorMessage(const std::string &fileName, const std::string &reason)
{
    if (fileName.empty())
        return "Cannot save: " + reason;
    return "Cannot save " + shownFileName(fileName) + ": " + reason;
}

// The folder that holds path, for the unnamed temporary file.
std::string folderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return path.substr(0, slash == 0 ? 1 : slash);
}

// The length of path's last component.
size_t nameLength(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path.size() : path.size() - slash - 1;
}

// path with ".XXXXXX" appended, the X random letters and digits; a name too long for that is
// shortened first, so that the temporary name fits where the name itself does.
std::string temporaryName(const std::string &path)
{
    static constexpr char Letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static constexpr size_t Added = 7;
    static std::minstd_rand random{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof Letters - 2);
    std::string name = path;
    const size_t length = nameLength(path);
    if (length + Added > NAME_MAX)
        name.resize(name.size() - (length + Added - NAME_MAX));
    name += '.';
    for (int i = 0; i < 6; ++i)
        name += Letters[pick(random)];
    return name;
}

// How often a taken temporary name is drawn again.
constexpr int NameAttempts = 100;

} // namespace

// The temporary file of one save; whatever is left of it goes with this object.
class PreparedSave::TemporaryFile
{
public:
    ~TemporaryFile()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        discardName();
    }

    // Opens an unnamed file in target's folder where the file system has them (Linux's
    // O_TMPFILE, made visible by linkat at commit), else target.XXXXXX. Returns the errno of
    // the failure, or 0.
    int open(const std::string &target, mode_t mode)
    {
        if (access("/proc/self/fd", F_OK) == 0) {
            m_descriptor = ::open(folderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
            if (m_descriptor >= 0)
                return 0;
            // EISDIR: a kernel that predates O_TMPFILE takes it for O_DIRECTORY.
            if (errno != EOPNOTSUPP && errno != EISDIR)
                return errno;
        }
        for (int attempt = 0; attempt < NameAttempts; ++attempt) {
            const std::string name = temporaryName(target);
            m_descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (m_descriptor >= 0) {
                remember(name);
                return 0;
            }
            if (errno != EEXIST)
                return errno;
        }
        return EEXIST;
    }

    int descriptor() const { return m_descriptor; }

    // Puts the file in target's place, replacing the file that was there when the save began
    // if there was one. Returns the errno of the failure, or 0; the temporary file is then gone.
    int commit(const std::string &target, bool replaces)
    {
        if (m_name.empty()) {
            char link[64];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", m_descriptor);
            if (!replaces) {
                if (linkat(AT_FDCWD, link, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
                    return 0;
                if (errno != EEXIST)
                    return errno;
            }
            // An existing target is replaced by a rename, from a name beside it.
            if (int error = linkNamed(link, target))
                return error;
        }
        if (rename(m_name.c_str(), target.c_str()) != 0) {
            const int error = errno;
            discardName();
            return error;
        }
        forgetPendingFile(m_slot);
        m_slot = -1;
        m_name.clear();
        return 0;
    }

private:
    int linkNamed(const char *link, const std::string &target)
    {
        for (int attempt = 0; attempt < NameAttempts; ++attempt) {
            const std::string name = temporaryName(target);
            if (linkat(AT_FDCWD, link, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                remember(name);
                return 0;
            }
            if (errno != EEXIST)
                return errno;
        }
        return EEXIST;
    }

    void remember(const std::string &name)
    {
        m_name = name;
        m_slot = rememberPendingFile(name);
    }

    void discardName()
    {
        if (m_name.empty())
            return;
        unlink(m_name.c_str());
        forgetPendingFile(m_slot);
        m_slot = -1;
        m_name.clear();
    }

    int m_descriptor = -1;
    std::string m_name; // empty while the file is unnamed
    int m_slot = -1;    // where m_name is remembered for discardPendingSave()
};

std::string saveTarget(const std::string &fileName)
{
    std::string path = fileName;
    struct stat status;
    for (int depth = 0; depth < 128; ++depth) {
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return path;
        std::string target(size_t(status.st_size > 0 ? status.st_size : PATH_MAX), '\0');
        const ssize_t length = readlink(path.c_str(), target.data(), target.size());
        if (length <= 0 || size_t(length) > target.size())
            return path;
        target.resize(size_t(length));
        const size_t slash = path.rfind('/');
        if (target.front() != '/' && slash != std::string::npos)
            target.insert(0, path, 0, slash + 1);
        path = target;
    }
    return fileName;
}

void SaveFileTesting::setBeforeCommitHook(std::function<void()> hook)
{
    beforeCommitHook() = std::move(hook);
}

SaveError::SaveError(const std::string &fileName, const std::string &reason)
    : std::runtime_error(saveErrorMessage(fileName, reason)), m_fileName(fileName)
{
}

PreparedSave beginSave(const std::string &fileName)
{
    // An empty name would reach the operating system only at the final rename.
    if (fileName.empty())
        throw SaveError(fileName, "no file name given");

    struct stat existing;
    const bool exists = stat(fileName.c_str(), &existing) == 0;
    if (exists && access(fileName.c_str(), W_OK) != 0)
        throw SaveError(fileName, "Existing file " + fileName + " is not writable");
    if (exists && S_ISDIR(existing.st_mode))
        throw SaveError(fileName, "Filename refers to a directory");
    // A device, a pipe or a socket would be replaced by an ordinary file (/dev/null as well,
    // when the save runs as root).
    if (exists && !S_ISREG(existing.st_mode))
        throw SaveError(fileName, "it is not an ordinary file");

    // Without a direct-write fallback: when no temporary file can be made beside the target,
    // the save fails rather than overwriting the target in place. Until it has the permissions
    // of the file it replaces, the temporary file is the user's alone.
    PreparedSave save(fileName, saveTarget(fileName));
    // Found at the last step otherwise, after all the work of making the bytes.
    if (nameLength(save.m_target) > NAME_MAX)
        throw SaveError(fileName, systemReason(ENAMETOOLONG));
    PreparedSave::TemporaryFile &file = *save.m_file;
    save.m_replaces = exists;
    if (int error = file.open(save.m_target, exists ? 0600 : 0666))
        throw SaveError(fileName, systemReason(error));
    if (exists)
        fchmod(file.descriptor(), existing.st_mode & 0777);
    return save;
}

void PreparedSave::write(const std::vector<uint8_t> &bytes)
{
    if (!m_file)
        throw SaveError(m_fileName, "the file was already saved");
    const std::string &fileName = m_fileName;
    TemporaryFile &file = *m_file;

    // Written straight to the descriptor, so that a failure is reported with the system's own
    // reason (a full disk, a file size limit).
    const char *data = reinterpret_cast<const char *>(bytes.data());
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(file.descriptor(), data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw SaveError(fileName, systemReason(written < 0 ? errno : ENOSPC));
        data += written;
        left -= size_t(written);
    }

    if (beforeCommitHook())
        beforeCommitHook()();

    // On the disk before it takes the target's place, so that a crash leaves the old file or
    // the new one, never an empty one. EINVAL: a file that cannot be synchronized.
    if (fdatasync(file.descriptor()) != 0 && errno != EINVAL)
        throw SaveError(fileName, systemReason(errno));
}

PreparedSave::PreparedSave(std::string fileName, std::string target)
    : m_fileName(std::move(fileName)), m_target(std::move(target)),
      m_file(std::make_unique<TemporaryFile>())
{
}

PreparedSave::PreparedSave(PreparedSave &&) noexcept = default;
PreparedSave &PreparedSave::operator=(PreparedSave &&) noexcept = default;
PreparedSave::~PreparedSave() = default;

void PreparedSave::commit()
{
    if (!m_file)
        throw SaveError(m_fileName, "the file was already saved");
    const std::unique_ptr<TemporaryFile> file = std::move(m_file);
    if (int error = file->commit(m_target, m_replaces))
        throw SaveError(m_fileName, systemReason(error));
}

void saveBytes(const std::string &fileName, const std::vector<uint8_t> &bytes)
{
    PreparedSave save = beginSave(fileName);
    save.write(bytes);
    save.commit();
}

size_t saveSideBySide(const std::vector<SideBySideSave> &files, int threads,
                      const std::function<bool()> &goOn,
                      const std::function<void(size_t)> &committed, SideBySide belonging)
{
    // Begun here, up to the first that fails; its error comes after the files before it. The
    // worker threads make the bytes, write them and free them: a large file's bytes made or given
    // back on the calling thread would hold up the others.
    std::vector<PreparedSave> saves;
    std::exception_ptr refusal;
    for (const SideBySideSave &file : files) {
        try {
            saves.push_back(beginSave(file.fileName));
        } catch (...) {
            refusal = std::current_exception();
            break;
        }
    }
    std::vector<std::exception_ptr> failures(saves.size());
    workerpool::inBlocks(workerpool::resolveThreadCount(threads), saves.size(), 1,
                         [&](size_t from, size_t to) {
                             for (size_t i = from; i < to; ++i) {
                                 try {
                                     saves[i].write(files[i].bytes());
                                 } catch (...) {
                                     failures[i] = std::current_exception();
                                 }
                             }
                         });
    if (belonging == SideBySide::Together) {
        if (refusal)
            std::rethrow_exception(refusal);
        for (const std::exception_ptr &failure : failures) {
            if (failure)
                std::rethrow_exception(failure);
        }
    }
    for (size_t i = 0; i < saves.size(); ++i) {
        if (failures[i])
            std::rethrow_exception(failures[i]);
        if (goOn && !goOn())
            return i;
        saves[i].commit();
        if (committed)
            committed(i);
    }
    if (refusal)
        std::rethrow_exception(refusal);
    return saves.size();
}

void discardPendingSave() noexcept
{
    for (const PendingSlot &slot : g_pending) {
        if (slot.set.load(std::memory_order_acquire))
            unlink(slot.path);
    }
}
