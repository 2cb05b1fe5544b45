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

// The file that a save under fileName creates or replaces: the end of its chain of symbolic
// links, each relative target taken from the folder of its link as the system takes it (so that
// ".." after a link leads where the system leads). A chain that does not end gives fileName.
std::string saveTarget(const std::string &fileName);

// Creates or replaces fileName with exactly bytes; throws SaveError. A symbolic link is followed:
// the file it leads to is replaced. A new file gets 0666 less the umask, a replaced one keeps
// its permission bits.
void saveBytes(const std::string &fileName, const std::vector<uint8_t> &bytes);

// A save in steps, so that several files can be written at once and still replace their
// targets one after the other: beginSave() checks the target and opens the temporary file,
// write() fills it and puts it on the disk, commit() puts it in the target's place. A save
// dropped before its commit leaves no temporary file behind.
class PreparedSave
{
public:
    PreparedSave(PreparedSave &&) noexcept;
    PreparedSave &operator=(PreparedSave &&) noexcept;
    ~PreparedSave();

    // Each throws SaveError; the target is then as it was.
    void write(const std::vector<uint8_t> &bytes);
    void commit();

private:
    class TemporaryFile;
    friend PreparedSave beginSave(const std::string &);
    PreparedSave(std::string fileName, std::string target);

    std::string m_fileName;
    std::string m_target; // the file replaced: the end of fileName's symbolic links
    bool m_replaces = false; // m_target was there when the save began
    std::unique_ptr<TemporaryFile> m_file;
};

// Throws SaveError where saveBytes() would refuse fileName before writing anything.
PreparedSave beginSave(const std::string &fileName);

// One file of saveSideBySide(): its name and what makes its bytes (which may throw SaveError).
// bytes runs on a worker thread, beside the other files' ones, while the caller waits: it may
// read what the caller holds, but must not change anything another file's bytes read.
struct SideBySideSave
{
    std::string fileName;
    std::function<std::vector<uint8_t>()> bytes;
};

// Saves every file as saveBytes() does, side by side: the temporary files are opened on the
// calling thread (so that a signal handler knows every named temporary file), the bytes made,
// written and put on the disk on up to `threads` worker threads (0: one per core), as the
// disk's flushes take most of a small file's time, and then replace their targets one after the
// other, in order. goOn(), when
// given, is asked before each replacement; committed(i) runs once file i is in place. Returns how
// many files were put in place. A failure throws the first failed file's error in that order,
// with the files before it in place and none after it.
// With SideBySide::Together, files that belong together: none replaces its target unless every
// one was begun and written.
enum class SideBySide { Each, Together };
size_t saveSideBySide(const std::vector<SideBySideSave> &files, int threads,
                      const std::function<bool()> &goOn = {},
                      const std::function<void(size_t)> &committed = {},
                      SideBySide belonging = SideBySide::Each);

// Removes the temporary files of the saves in progress that have names (file systems without
// unnamed temporary files). Async-signal-safe: for a handler of a signal that ends the program
// during a save.
void discardPendingSave() noexcept;
