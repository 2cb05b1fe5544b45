// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "forms/startup.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

#ifndef BKW_VERSION
#error "BKW_VERSION must name the program version"
#endif

namespace {

// The -platform and -display options are listed here but not handled in main; they go on in argv
// to createApplication.
constexpr const char *UsageText =
    "Usage: brickweave [options] [PICTURE]\n"
    "Opens the settings window, with PICTURE opened when given.\n"
    "\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "  -platform NAME      the Qt platform to show the windows on: xcb (X11, the default),\n"
    "                      wayland, offscreen\n"
    "  -display DISPLAY    the X display to show the windows on, instead of DISPLAY\n"
    "\n"
    "brickweave-cli converts pictures without windows.\n";

bool isOption(const char *argument, const char *shortName, const char *longName)
{
    return std::strcmp(argument, shortName) == 0 || std::strcmp(argument, longName) == 0;
}

} // namespace

// Help and version are answered only as the sole argument: "brickweave -h" has argc 2 and prints
// the text, while "brickweave -h a.png" has argc 3 and goes on to start the windows.
int main(int argc, char *argv[])
{
    // Answered before the windows' start, so that they need no display.
    if (argc == 2 && isOption(argv[1], "-h", "--help")) {
        std::fputs(UsageText, stdout);
        return 0;
    }
    if (argc == 2 && isOption(argv[1], "-V", "--version")) {
        // BKW_VERSION has to be a string literal, since it is joined to the name at compile time;
        // puts adds the newline that UsageText carries itself.
        std::puts("brickweave " BKW_VERSION);
        return 0;
    }
    const std::unique_ptr<QApplication> app = createApplication(argc, argv);
    if (!app)
        return 1;
    // Asked of Qt rather than taken from argv, as the application removes the options it
    // recognises, such as -platform, from the list.
    return runBrickweave(*app, QApplication::arguments());
}
