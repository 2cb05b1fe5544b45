// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "output/savefile.h"

#include "output/savefile_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>

namespace {

std::function<void()> &beforeCommitHook()
{
    static std::function<void()> hook;
    return hook;
}

QString saveErrorMessage(const QString &fileName, const QString &reason)
{
    if (fileName.isEmpty())
        return QCoreApplication::translate("SaveError", "Cannot save: %1").arg(reason);
    return QCoreApplication::translate("SaveError", "Cannot save %1: %2")
        .arg(QDir::toNativeSeparators(fileName), reason);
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

    const qint64 size = qint64(bytes.size());
    if (size > 0 && file.write(reinterpret_cast<const char *>(bytes.data()), size) != size) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw SaveError(fileName, reason);
    }

    // Qt buffers small writes, and QSaveFile::commit() does not notice when flushing that
    // buffer fails (a full disk, a file size limit): it would put an empty or cut file in
    // place of the old one and report success. Flushed here, the failure is seen.
    if (!file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw SaveError(fileName, reason);
    }

    if (beforeCommitHook())
        beforeCommitHook()();

    // Flushes, closes and renames; a full disk shows here. On failure the temporary file is
    // removed and the target is left alone.
    if (!file.commit())
        throw SaveError(fileName, file.errorString());
}
