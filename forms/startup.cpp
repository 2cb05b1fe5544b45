// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "forms/startup.h"

#include "engine/vectorquant.h"
#include "forms/about.h"
#include "forms/progress.h"
#include "forms/settings.h"
#include "forms/view.h"

#include <QApplication>
#include <QList>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

// The display and platform as Qt's start will pick them: from the environment, or from the
// -platform and -display options (also with two dashes) that Qt takes off the command line.
struct PlatformChoice
{
    QByteArray platform;
    QByteArray display;
    QByteArray waylandDisplay;
};

PlatformChoice platformChoice(int argc, char **argv)
{
    PlatformChoice choice{qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"),
                          qgetenv("WAYLAND_DISPLAY")};
    for (int i = 1; i + 1 < argc; ++i) {
        const char *option = std::strncmp(argv[i], "--", 2) == 0 ? argv[i] + 1 : argv[i];
        if (std::strcmp(option, "-platform") == 0)
            choice.platform = argv[++i];
        else if (std::strcmp(option, "-display") == 0)
            choice.display = argv[++i];
    }
    return choice;
}

// Why the windows cannot show, for the parenthesis of the line. Without a platform named, Qt
// starts its X11 one; "wayland" or "xcb" may carry a list or options after the name.
QByteArray noDisplayReason(const PlatformChoice &choice)
{
    const QByteArray &platform = choice.platform;
    if (platform.startsWith("wayland")) {
        return choice.waylandDisplay.isEmpty()
                   ? QByteArrayLiteral("WAYLAND_DISPLAY is not set")
                   : "cannot connect to Wayland display " + choice.waylandDisplay;
    }
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return "the Qt platform \"" + platform + "\" cannot start";
    return choice.display.isEmpty() ? QByteArrayLiteral("DISPLAY is not set")
                                    : "cannot connect to display " + choice.display;
}

void printNoDisplay(const QByteArray &reason)
{
    std::fprintf(stderr,
                 "brickweave: no display to show the windows on (%s); brickweave-cli converts "
                 "pictures without one\n",
                 reason.constData());
    std::fflush(stderr);
}

// While QApplication is constructed, everything Qt reports is held back: when the platform fails,
// its warnings (qt.qpa.*) would only bury the one line; when it starts, they are passed on.
struct HeldMessage
{
    QtMsgType type;
    const char *file;
    int line;
    const char *function;
    const char *category;
    QString text;
};

struct ApplicationStart
{
    QtMessageHandler previous = nullptr;
    QByteArray reason;
    QList<HeldMessage> held;

    void passOn()
    {
        for (const HeldMessage &m : held)
            previous(m.type, QMessageLogContext(m.file, m.line, m.function, m.category), m.text);
        held.clear();
    }
};

ApplicationStart *g_start = nullptr;

void holdStartMessages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Qt's last word when no platform plugin could start: "This application failed to start
    // because no Qt platform plugin could be initialized." Nothing after it returns.
    if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin"))) {
        printNoDisplay(g_start->reason);
        std::_Exit(1);
    }
    if (type == QtFatalMsg) {
        g_start->passOn();
        g_start->previous(type, context, text);
        return;
    }
    g_start->held.append(
        HeldMessage{type, context.file, context.line, context.function, context.category, text});
}

} // namespace

std::unique_ptr<QApplication> createApplication(int &argc, char **argv)
{
    const PlatformChoice choice = platformChoice(argc, argv);
    if (choice.platform.isEmpty() && choice.display.isEmpty() && choice.waylandDisplay.isEmpty()) {
        printNoDisplay(noDisplayReason(choice));
        return nullptr;
    }
    ApplicationStart start;
    start.reason = noDisplayReason(choice);
    g_start = &start;
    start.previous = qInstallMessageHandler(holdStartMessages);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(start.previous);
    g_start = nullptr;
    start.passOn();
    return app;
}

BrickweaveWindows::BrickweaveWindows() : m_vq(std::make_unique<VectorQuant>())
{
    frmSettings = new TfrmSettings(*m_vq);
    frmView = new TfrmView(*m_vq);
    frmProgress = new TfrmProgress(*m_vq);
    frmAbout = new TfrmAbout(*m_vq);
    frmSettings->setWindows(frmView, frmProgress, frmAbout);
}

BrickweaveWindows::~BrickweaveWindows()
{
    delete frmAbout;
    delete frmProgress;
    delete frmView;
    delete frmSettings;
}

bool openCommandLinePicture(BrickweaveWindows &windows, const QStringList &arguments)
{
    if (arguments.size() < 2)
        return true;
    try {
        windows.frmSettings->OpenImage(arguments.at(1));
    } catch (const std::exception &error) {
        QMessageBox::critical(nullptr, QGuiApplication::applicationDisplayName(),
                              QString::fromUtf8(error.what()));
        return false;
    }
    return true;
}

int runBrickweave(QApplication &app, const QStringList &arguments)
{
    // Only the name is set: a display name of its own would be added to every window caption.
    QCoreApplication::setApplicationName(QStringLiteral("Brickweave"));
    // The view and the progress window are minimized or hidden, never closed; the program ends
    // when the settings window closes.
    QApplication::setQuitOnLastWindowClosed(false);

    BrickweaveWindows windows;
    // exit(), not quit(): quit() first asks every window to close, and the view refuses (it
    // minimizes instead), which would keep the program running.
    QObject::connect(
        windows.frmSettings, &TfrmSettings::closed, &app, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);
    if (!openCommandLinePicture(windows, arguments))
        return 1;
    windows.frmSettings->show();
    return app.exec();
}
