// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// brickweave where its windows cannot show: no display named at all, a display with no server
// behind it, a platform that does not load. Each ends with one line and status 1, not Qt's abort.

#include <QFileInfo>
#include <QProcess>
#include <QTest>

class TestNoDisplay : public QObject
{
    Q_OBJECT

private slots:
    void endsWithOneLine_data();
    void endsWithOneLine();
};

void TestNoDisplay::endsWithOneLine_data()
{
    QTest::addColumn<QStringList>("environment"); // NAME=value added to the cleaned one
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");

    const QStringList picture{QStringLiteral("picture.png")};
    QTest::newRow("nothing named") << QStringList() << picture << "(DISPLAY is not set)";
    QTest::newRow("no server on the display")
        << QStringList{"DISPLAY=:97"} << picture << "(cannot connect to display :97)";
    QTest::newRow("platform that does not load")
        << QStringList{"QT_QPA_PLATFORM=nosuchplatform"} << picture
        << "(the Qt platform \"nosuchplatform\" cannot start)";
    // Qt's own option names a platform too: the program must try it rather than refuse at once.
    QTest::newRow("platform option")
        << QStringList() << QStringList{"-platform", "nosuchplatform", "picture.png"}
        << "(the Qt platform \"nosuchplatform\" cannot start)";
}

void TestNoDisplay::endsWithOneLine()
{
    QFETCH(QStringList, environment);
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    if (environment.contains(QStringLiteral("DISPLAY=:97")) &&
        QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X97")))
        QSKIP("an X server listens on display :97");

    // Whatever the test runs under: no display, no platform, no Qt settings of the user's.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : env.keys()) {
        if (name == QLatin1String("DISPLAY") || name == QLatin1String("WAYLAND_DISPLAY") ||
            name.startsWith(QLatin1String("QT_")) || name.startsWith(QLatin1String("XDG_SESSION")))
            env.remove(name);
    }
    for (const QString &setting : environment)
        env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));

    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(BKW_BRICKWEAVE_PATH), arguments);
    QVERIFY(process.waitForStarted());
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        QFAIL("brickweave did not end");
    }
    const QByteArray out = process.readAllStandardOutput();
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(out.isEmpty(), out.constData());
    QCOMPARE(err.count(u'\n'), 1);
    QVERIFY2(err.endsWith(u'\n'), qPrintable(err));
    QCOMPARE(err, QStringLiteral("brickweave: no display to show the windows on ") + reason +
                      QStringLiteral("; brickweave-cli converts pictures without one\n"));
}

QTEST_GUILESS_MAIN(TestNoDisplay)
#include "tst_nodisplay.moc"
