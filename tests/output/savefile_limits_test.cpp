// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Saves whose bytes the system refuses only when they are flushed (a full disk, a file size
// limit): the save must fail and leave the old file alone.

#include "output/savefile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

namespace {

// Lowers this process's file size limit while it lives; writes past it fail with EFBIG.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit lowered = m_old;
        lowered.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool active() const { return m_active; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_active = false;
};

TEST(SaveFileLimits, WriteRefusedAtFlushFailsAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fileName = dir.filePath(QStringLiteral("keep.pal"));
    {
        QFile old(fileName);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the old palette");
    }
    // Small enough to sit in Qt's write buffer until the file is closed.
    const std::vector<uint8_t> bytes(388, 0x5A);
    bool failed = false;
    QString message;
    {
        FileSizeLimit limit(0);
        ASSERT_TRUE(limit.active());
        try {
            saveBytes(fileName.toStdString(), bytes);
        } catch (const SaveError &error) {
            failed = true;
            message = QString::fromStdString(error.message());
        }
    }
    EXPECT_TRUE(failed) << "the save reported success";
    EXPECT_TRUE(message.startsWith(QStringLiteral("Cannot save %1: ").arg(fileName)))
        << message.toStdString();
    QFile kept(fileName);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("the old palette"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.pal"});
}

} // namespace
