// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Writing a finished file in one step: the bytes go to a temporary file beside the target, which
// then replaces the target. A failure leaves any old file as it was and no temporary file behind.
#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>
#include <vector>

// A save that failed, with a message ready for the user that names the file and the reason,
// such as "Cannot save /x/y/tiles.bin: No such file or directory".
class SaveError : public std::runtime_error
{
  public:
    SaveError(const QString &fileName, const QString &reason);

    QString message() const { return m_message; }
    QString fileName() const { return m_fileName; }

  private:
    QString m_message;
    QString m_fileName;
};

// Creates or replaces fileName with exactly bytes; throws SaveError.
void saveBytes(const QString &fileName, const std::vector<uint8_t> &bytes);

// Removes the temporary file of a save in progress, if it has a name (file systems without
// unnamed temporary files). Async-signal-safe: for a handler of a signal that ends the program
// during a save.
void discardPendingSave() noexcept;
