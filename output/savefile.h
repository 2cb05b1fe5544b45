// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Writing a finished file in one step: the bytes go to a temporary file beside the target, which
// then replaces the target. A failure leaves any old file as it was and no temporary file behind.
// File names are the system's bytes, as they come from the command line or QFile::encodeName.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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

// A save in two steps, so that several files can be written at once and still replace their
// targets one after the other: prepareSave() does all of saveBytes() but the last step, and
// commit() puts the file in its target's place. A save dropped before its commit leaves no
// temporary file behind.
class PreparedSave
{
public:
    PreparedSave(PreparedSave &&) noexcept;
    PreparedSave &operator=(PreparedSave &&) noexcept;
    ~PreparedSave();

    const std::string &fileName() const { return m_fileName; }
    // Throws SaveError; the target is then as it was.
    void commit();

private:
    class TemporaryFile;
    friend PreparedSave prepareSave(const std::string &, const std::vector<uint8_t> &);
    PreparedSave(std::string fileName, std::string target);

    std::string m_fileName;
    std::string m_target; // the file replaced: the end of fileName's symbolic links
    std::unique_ptr<TemporaryFile> m_file;
};

// The bytes written beside fileName's target and on the disk, ready to replace it; throws
// SaveError as saveBytes() does.
PreparedSave prepareSave(const std::string &fileName, const std::vector<uint8_t> &bytes);

// Several saves at once: preparations[i] gives save i prepared (prepareSave, prepareOutput).
// They run side by side on up to `threads` worker threads (0: one per core), as the disk's
// flushes take most of a small file's time, and the files then replace their targets one after
// the other, in order. committed(i), when given, runs once file i is in place and says whether
// to go on with the next. Returns how many files were put in place. A failure throws the first
// failed save's error in that order, with the files before it in place and none after it.
size_t saveSideBySide(const std::vector<std::function<PreparedSave()>> &preparations, int threads,
                      const std::function<bool(size_t)> &committed = {});

// Removes the temporary files of the saves in progress that have names (file systems without
// unnamed temporary files). Async-signal-safe: for a handler of a signal that ends the program
// during a save.
void discardPendingSave() noexcept;
