// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "output/savefile.h"

#include "output/savefile_p.h"

#include "engine/displayname.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

// The temporary file of the save in progress, for discardPendingSave() in a signal handler:
// written before the flag is set, read only while it is set.
char g_pendingPath[PATH_MAX];
std::atomic<bool> g_pendingSet{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Remembers the temporary file behind the open descriptor, when it has a name. Where the file
// system offers unnamed temporary files (O_TMPFILE), the link reads "/folder/#123 (deleted)":
// such a file vanishes by itself with the process.
void rememberPendingFile(int descriptor)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const ssize_t length = readlink(link, g_pendingPath, sizeof g_pendingPath - 1);
    if (length <= 0 || size_t(length) >= sizeof g_pendingPath - 1)
        return;
    g_pendingPath[length] = '\0';
    static constexpr char Deleted[] = " (deleted)";
    const size_t deletedLength = sizeof Deleted - 1;
    if (size_t(length) >= deletedLength &&
        std::memcmp(g_pendingPath + length - deletedLength, Deleted, deletedLength) == 0)
        return;
    g_pendingSet.store(true, std::memory_order_release);
}

void forgetPendingFile()
{
    g_pendingSet.store(false, std::memory_order_release);
}

// The system's reason for the last failed call, as strerror gives it.
QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

std::function<void()> &beforeCommitHook()
{
    static std::function<void()> hook;
    return hook;
}

QString saveErrorMessage(const QString &fileName, const QString &reason)
{
    if (fileName.isEmpty())
        return QCoreApplication::translate("SaveError", "Cannot save: %1").arg(reason);
    const std::string shown = shownFileName(QDir::toNativeSeparators(fileName).toStdString());
    return QCoreApplication::translate("SaveError", "Cannot save %1: %2")
        .arg(QString::fromStdString(shown), reason);
}

} // namespace

void SaveFileTesting::setBeforeCommitHook(std::function<void()> hook)
{
    beforeCommitHook() = std::move(hook);
}

SaveError::SaveError(const QString &fileName, const QString &reason)
    : std::runtime_error(saveErrorMessage(fileName, reason).toStdString()),
      m_message(saveErrorMessage(fileName, reason)), m_fileName(fileName)
{
}

void saveBytes(const QString &fileName, const std::vector<uint8_t> &bytes)
{
    // An empty name would reach the operating system only at the final rename.
    if (fileName.isEmpty())
        throw SaveError(fileName, QCoreApplication::translate("SaveError", "no file name given"));

    // Without a direct-write fallback: when no temporary file can be made beside the target,
    // the save fails rather than overwriting the target in place.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw SaveError(fileName, file.errorString());
    rememberPendingFile(file.handle());
    struct Forget
    {
        ~Forget() { forgetPendingFile(); }
    } forget;

    // Written straight to the descriptor, so that a failure is reported with the system's own
    // reason (a full disk, a file size limit); Qt's buffered writes can lose it.
    const char *data = reinterpret_cast<const char *>(bytes.data());
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(file.handle(), data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const QString reason = systemReason(written < 0 ? errno : ENOSPC);
            file.cancelWriting();
            throw SaveError(fileName, reason);
        }
        data += written;
        left -= size_t(written);
    }

    if (beforeCommitHook())
        beforeCommitHook()();

    // Closes and renames; on failure the temporary file is removed and the target is left
    // alone.
    if (!file.commit())
        throw SaveError(fileName, file.errorString());
}

void discardPendingSave() noexcept
{
    if (g_pendingSet.load(std::memory_order_acquire))
        unlink(g_pendingPath);
}
