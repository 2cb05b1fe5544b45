// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Writing a finished file in one step: the bytes go to a temporary file beside the target, which
// then replaces the target. A failure leaves any old file as it was and no temporary file behind.
// File names are the system's bytes, as they come from the command line or QFile::encodeName.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// A save that failed, with a message ready for the user that names the file and the reason,
// such as "Cannot save /x/y/tiles.bin: No such file or directory".
class SaveError : public std::runtime_error
{
  public:
      SaveError(const std::string &fileName, const std::string &reason);

      std::string message() const { return what(); }
      std::string fileName() const { return m_fileName; }

  private:
      std::string m_fileName;
};

// Creates or replaces fileName with exactly bytes; throws SaveError. A symbolic link is followed:
// the file it leads to is replaced. A new file gets 0666 less the umask, a replaced one keeps
// its permission bits.
void saveBytes(const std::string &fileName, const std::vector<uint8_t> &bytes);

// Removes the temporary file of a save in progress, if it has a name (file systems without
// unnamed temporary files). Async-signal-safe: for a handler of a signal that ends the program
// during a save.
void discardPendingSave() noexcept;
