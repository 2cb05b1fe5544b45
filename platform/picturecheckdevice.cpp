// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "platform/picturecheckdevice.h"

#include "platform/picturecheck_p.h"

#include <QIODevice>

namespace {

// Feeds a QIODevice to the structure checks one block at a time; window() seeks, so
// pictureDataEndsEarly() saves the device's position first and restores it afterwards.
class DeviceBytes : public PictureBytes
{
public:
    explicit DeviceBytes(QIODevice &device) : m_device(device) {}

    int64_t size() const override { return m_device.size(); }
    bool window(int64_t offset, const unsigned char *&data, int64_t &length) override
    {
        if (!m_device.seek(offset))
            return false;
        // Replaces the bytes the previous window pointed into. The last block is shorter: in a
        // 100000-byte file, offset 65536 gives 34464 bytes.
        m_window = m_device.read(WindowBytes);
        data = reinterpret_cast<const unsigned char *>(m_window.constData());
        length = m_window.size();
        // A failed read also gives an empty array.
        return !m_window.isEmpty();
    }

private:
    static constexpr qint64 WindowBytes = 64 * 1024;

    QIODevice &m_device;
    QByteArray m_window;
};

} // namespace

bool pictureDataEndsEarly(QIODevice &device, const QByteArray &format)
{
    // Such a device cannot seek, which window() relies on.
    if (device.isSequential())
        return false;
    const qint64 position = device.pos();
    DeviceBytes bytes(device);
    const bool endsEarly =
        pictureDataEndsEarly(bytes, std::string_view(format.constData(), size_t(format.size())));
    device.seek(position);
    return endsEarly;
}
