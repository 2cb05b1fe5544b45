# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers
#
# The Debian package: `cpack -G DEB` in the build folder (or scripts/brickweave.sh package)
# writes brickweave_VERSION_ARCH.deb, installed under /usr. Its dependencies are those of the
# shared libraries that the programs and the picture module link, as dpkg-shlibdeps finds them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brickweave)
set(CPACK_PACKAGE_VENDOR "The Brickweave developers")
set(CPACK_PACKAGE_CONTACT "The Brickweave developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "picture to Game Boy Advance background tiles, map and palette")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Brickweave turns one picture into the tiles, tile map and palette of a Game Boy
 Advance background, by vector quantization within a tile and a colour budget, in
 the 256-colour, affine and 16-colour modes. It writes raw files, bitmaps and
 exports for GBA programs (C, assembler or binary, plain or compressed for the
 BIOS). The package holds the program with its windows (brickweave), the
 command-line tool (brickweave-cli) with a CMake module and a make rule for game
 builds, manual pages and bash completion.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# TGA, TIFF, WebP, WBMP, ICNS and MNG pictures are read through Qt's plugins for them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-image-formats-plugins)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
include(CPack)
