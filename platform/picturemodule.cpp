// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "platform/picturemodule.h"

#include "platform/directraster.h"
#include "platform/libraryopen.h"
#include "platform/picturemodule_p.h"
#include "platform/pngraster.h"
#include "support/displayname.h"
#include "support/workerpool.h"

#include <climits>
#include <new>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

namespace {

struct OpenedModule
{
    const PictureModuleInterface *api = nullptr;
    std::string failure; // why there is no interface, for "... cannot be opened (failure)"
    bool outOfMemory = false;
};

// What mapping the module takes with Qt's graphics libraries and ICU's data: about 70 MiB.
constexpr size_t ModuleAddressSpace = 64 * 1024 * 1024;

std::string executableFolder()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || length == ssize_t(sizeof path))
        return std::string();
    const std::string executable(path, size_t(length));
    return executable.substr(0, executable.rfind('/') + 1);
}

// Opened once and never closed: Qt's graphics system, once started, stays to the end.
const OpenedModule &pictureModule()
{
    static const OpenedModule opened = [] {
        OpenedModule module;
        const std::string folder = executableFolder();
        // Without its folder the module's bare name would be looked for on the library path.
        if (folder.empty()) {
            module.failure = "the program's own folder is unknown";
            return module;
        }
        // Installed or in the build folder, the module lies at the same place from there.
        const std::string path = folder + BKW_PICTURE_MODULE_PATH;
        // Bound lazily, as libraries linked at start are: binding every symbol of Qt's graphics
        // libraries at once would cost a picture of any other kind a millisecond or more.
        // Opened where nothing else sees its names.
        const OpenedLibrary library = openLocalLibrary(path, ModuleAddressSpace);
        void *handle = library.handle;
        if (!handle) {
            module.failure = library.failure;
            module.outOfMemory = library.outOfMemory;
            return module;
        }
        using Entry = const PictureModuleInterface *(*)();
        const auto entry = reinterpret_cast<Entry>(dlsym(handle, BKW_PICTURE_MODULE_ENTRY));
        const PictureModuleInterface *api = entry ? entry() : nullptr;
        if (api && api->version == PictureModuleVersion)
            module.api = api;
        else
            module.failure = path + " is from another build of Brickweave";
        return module;
    }();
    return opened;
}

} // namespace

Raster15 loadPictureRasterLean(const std::string &fileName, int threads)
{
    if (pictureNeeds(fileName) == PictureNeeds::BuiltInDecoder) {
        // The short way inflates on one thread and unfilters on another.
        const int shortWayThreads = workerpool::resolveThreadCount(threads) > 1 ? 2 : 1;
        const auto shortWay = [shortWayThreads](const uint8_t *data, size_t size,
                                                Raster15 &raster) {
            return readPngRaster(data, size, shortWayThreads, raster);
        };
        MemoryShortage shortage;
        if (std::optional<Raster15> raster = loadPictureDirectly(fileName, shortWay, &shortage))
            return std::move(*raster);
        // Qt's reader would not have the memory either: the module is not needed to say so.
        if (shortage.happened)
            throw PictureError(notEnoughMemoryMessage(fileName, shortage.width, shortage.height));
    }
    const OpenedModule &module = pictureModule();
    if (module.outOfMemory)
        throw PictureError(notEnoughMemoryMessage(fileName, 0, 0));
    if (!module.api)
        throw PictureError("Cannot load " + quotedFileName(fileName) +
                           ": pictures of this kind are read by the picture module, which cannot "
                           "be opened (" +
                           module.failure + ").");
    Raster15 raster;
    std::string message;
    switch (module.api->loadRaster(fileName.c_str(), raster, message)) {
    case PictureModuleResult::Loaded:
        return raster;
    case PictureModuleResult::OutOfMemory:
        throw std::bad_alloc();
    case PictureModuleResult::Refused:
        break;
    }
    throw PictureError(message);
}
