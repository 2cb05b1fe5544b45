// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Refused requests and failed writes: exit status, the message, and that nothing is written.

#include "clitest_util.h"
#include "tests/testpictures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <random>

#include <unistd.h>

using namespace clitest;

namespace {

// Runs the built command-line tool as a child process on requests it must refuse, fail at or
// complete, and checks its exit status, its messages and what it leaves on disk. Each test has a
// fresh temporary folder that SetUp fills with inputs; arguments name it as {d}, which expand()
// replaces before the run. The tool starts directly, through /bin/sh for limits and raw name
// bytes, or under interruptJob(), which signals it at work. The folder out starts empty, so
// outFolder() shows what a run left there.
class CliErrors : public ::testing::Test
{
protected:
    // The ASSERT macros end only this function, but gtest skips the test body after a fatal
    // failure in SetUp, so no test runs on half the inputs.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath(QStringLiteral("out"));
        QDir(m_dir.path()).mkpath(QStringLiteral("afolder"));
        // 3 x 2 flat cells make 24 x 16 pixels in six colours (211 times 0 to 5). The weights
        // files below are judged against this shape: 3 digits a line, 2 lines.
        ASSERT_TRUE(flatCellPicture(3, 2, 211).save(path(QStringLiteral("small.png"))));
        // One pixel short of an 8 x 8 cell each way. Only the size matters, so the pixels are left
        // unset.
        ASSERT_TRUE(QImage(7, 7, QImage::Format_RGB32).save(path(QStringLiteral("tiny7.png"))));
        // A genuine PNG signature followed by text: the file is recognisable as a PNG, yet there
        // is nothing to decode.
        ASSERT_TRUE(
            writeAll(path(QStringLiteral("corrupt.png")), "\x89PNG\r\n\x1a\nnot really a picture"));
        // An ordinary file that one case uses as if it were a folder; its text is compared
        // afterwards to show that it was not replaced.
        ASSERT_TRUE(writeAll(path(QStringLiteral("plain")), "a plain file"));
        // A second path to the folder out, so that out/a and outlink/a are one file under two
        // names.
        ASSERT_TRUE(QFile::link(path(QStringLiteral("out")), path(QStringLiteral("outlink"))));
        // A link whose target lies in a folder that is never created, so writing through it has
        // nowhere to go.
        ASSERT_TRUE(QFile::link(path(QStringLiteral("gone/x")), path(QStringLiteral("dangling"))));
        // A download cut short: the decoder would fill in the missing half with grey.
        QImage photo(64, 32, QImage::Format_RGB32);
        for (int y = 0; y < photo.height(); ++y) {
            for (int x = 0; x < photo.width(); ++x)
                photo.setPixel(x, y, distinctColor(x * 7 + y * 13));
        }
        ASSERT_TRUE(photo.save(path(QStringLiteral("whole.jpg"))));
        const QByteArray jpeg = readAll(path(QStringLiteral("whole.jpg")));
        // The first half keeps the JPEG headers, so the size is known and only the picture data
        // stops early.
        ASSERT_TRUE(writeAll(path(QStringLiteral("cut.jpg")), jpeg.left(jpeg.size() / 2)));
        // All but good.weights break one rule each for a 3 x 2 cell picture: a line of four
        // digits, a third line, only one line, the digit 8, a letter. good.weights has CRLF line
        // ends and an empty line in the middle, which must not count as a row.
        const struct
        {
            const char *name, *text;
        } weights[] = {
            {"good.weights", "012\r\n\r\n765\r\n"}, {"wide.weights", "012\n0123\n"},
            {"high.weights", "012\n012\n012\n"},    {"low.weights", "012\n"},
            {"eight.weights", "012\n082\n"},        {"letter.weights", "0a2\n012\n"},
        };
        for (const auto &w : weights)
            ASSERT_TRUE(writeAll(path(QLatin1String(w.name)), w.text));
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // {d} in an argument stands for the test folder.
    QStringList expand(const QStringList &arguments) const
    {
        QStringList expanded;
        // Taken by value on purpose: replace() changes the string in place, and the caller's list
        // must keep its {d}.
        for (QString a : arguments)
            expanded.append(a.replace(QLatin1String("{d}"), m_dir.path()));
        return expanded;
    }

    QStringList outFolder() const
    {
        // Hidden entries are listed too, so that a temporary file with a leading dot counts as
        // something left behind.
        return QDir(path(QStringLiteral("out")))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // Deletes the folder with all its contents when the test ends. It can do so only for names
    // that Qt can express, which is why one test removes some files itself.
    QTemporaryDir m_dir;
};

// A table of command lines, each wrong in one way. To add a case, give the arguments with {d} for
// the folder, the status and a part of the message; the checks after the table hold for every row.
TEST_F(CliErrors, RefusedRequestsExitWithTheirStatusAndWriteNothing)
{
    const QString out = QStringLiteral("{d}/out/o");
    const struct
    {
        const char *what;
        QStringList args;
        // 2 for a request that is wrong in itself (options, values, weights, clashing names), 1
        // for a picture or an output place that cannot be used.
        int status;
        // A part of the expected error text, also with {d}. Where the name holds control
        // characters, the tool prints it in quotes with escapes, so the table has a doubled
        // backslash: \\n here is a backslash and an n in the output.
        const char *message;
    } cases[] = {
        {"missing picture", {"{d}/nothere.png", "-o", out}, 1, "nothere.png"},
        {"corrupt picture", {"{d}/corrupt.png", "-o", out}, 1, "corrupt.png"},
        {"picture without a whole cell", {"{d}/tiny7.png", "-o", out}, 1, "tiny7.png"},
        {"picture cut short",
         {"{d}/cut.jpg", "-o", out},
         1,
         "Cannot load \"{d}/cut.jpg\": the picture is damaged or incomplete and cannot be "
         "decoded."},
        {"weights line too wide",
         {"{d}/small.png", "-w", "{d}/wide.weights", "-o", out},
         2,
         "wide.weights: line 2 has 4 cells; expected 3 digits 0-7 per line, 2 lines"},
        {"weights with a line too many",
         {"{d}/small.png", "-w", "{d}/high.weights", "-o", out},
         2,
         "high.weights: line 3 is one line too many; expected 3 digits 0-7 per line, 2 lines"},
        {"weights with a line too few",
         {"{d}/small.png", "-w", "{d}/low.weights", "-o", out},
         2,
         "low.weights: the file has 1 line of cells; expected 3 digits 0-7 per line, 2 lines"},
        {"weights digit 8",
         {"{d}/small.png", "--weights", "{d}/eight.weights", "-o", out},
         2,
         "eight.weights: line 2, column 2: '8' is not a digit 0-7"},
        {"weights letter",
         {"{d}/small.png", "--weights={d}/letter.weights", "-o", out},
         2,
         "letter.weights: line 1, column 2: 'a' is not a digit 0-7"},
        {"weights file missing",
         {"{d}/small.png", "-w", "{d}/none.weights", "-o", out},
         2,
         "none.weights: cannot read the weights file"},
        {"tiles not a number",
         {"{d}/small.png", "--tiles", "abc", "-o", out},
         2,
         "--tiles: 'abc' is not a whole number"},
        {"tiles negative",
         {"{d}/small.png", "-t", "-5", "-o", out},
         2,
         "--tiles: '-5' is negative"},
        {"colours with a fraction",
         {"{d}/small.png", "-c", "1.5", "-o", out},
         2,
         "--colors: '1.5' is not a whole number"},
        {"colours in hexadecimal",
         {"{d}/small.png", "--colors=0x10", "-o", out},
         2,
         "--colors: '0x10' is not a whole number"},
        {"threads not a number",
         {"{d}/small.png", "--threads", "many", "-o", out},
         2,
         "--threads: 'many' is not a whole number"},
        {"value missing", {"{d}/small.png", "-o", out, "-t"}, 2, "option '-t' needs a value"},
        {"unknown long option",
         {"{d}/small.png", "--colour", "4", "-o", out},
         2,
         "unknown option '--colour'"},
        {"unknown short option", {"{d}/small.png", "-x", "-o", out}, 2, "unknown option '-x'"},
        {"unknown mode",
         {"{d}/small.png", "--mode", "rotate", "-o", out},
         2,
         "unknown mode 'rotate'"},
        {"background too short",
         {"{d}/small.png", "-b", "FFF", "-o", out},
         2,
         "'FFF' is not a colour RRGGBB"},
        {"background not hexadecimal",
         {"{d}/small.png", "-b", "00GG00", "-o", out},
         2,
         "'00GG00' is not a colour RRGGBB"},
        {"no output", {"{d}/small.png", "-t", "4"}, 2, "nothing to write"},
        {"no picture", {"-o", out}, 2, "no picture given"},
        {"two pictures, one map file",
         {"{d}/small.png", "{d}/tiny7.png", "--map", "{d}/out/m"},
         2,
         "--map writes one picture's file; with several pictures give -o PREFIX"},
        {"two outputs, one name",
         {"{d}/small.png", "--tileset", "{d}/out/x", "--map", "{d}/out/x"},
         2,
         "--tileset and --map both write"},
        {"output folder missing",
         {"{d}/small.png", "-o", "{d}/nofolder/o"},
         1,
         "Cannot save {d}/nofolder/o.tiles.bin: the folder {d}/nofolder does not exist"},
        {"output is a folder",
         {"{d}/small.png", "--tileset", "{d}/out/t", "--map", "{d}/afolder"},
         1,
         "Cannot save {d}/afolder: a folder of that name exists"},
        {"output path through a file",
         {"{d}/small.png", "--palette", "{d}/plain/p.bin", "--image", "{d}/out/i"},
         1,
         "Cannot save {d}/plain/p.bin: {d}/plain is not a folder"},
        {"two outputs, one file through a linked folder",
         {"{d}/small.png", "--map", "{d}/out/a", "--tileset", "{d}/outlink/a"},
         2,
         "--tileset {d}/outlink/a and --map {d}/out/a name the same file"},
        {"output through a link into a missing folder",
         {"{d}/small.png", "--map", "{d}/dangling"},
         1,
         "Cannot save {d}/dangling: it links to {d}/gone/x, and the folder {d}/gone does not "
         "exist"},
        {"output folders are checked before the picture is loaded",
         {"{d}/nothere.png", "-o", "{d}/nofolder/o"},
         1,
         "the folder {d}/nofolder does not exist"},
        {"prefix ending in a folder separator",
         {"{d}/small.png", "-o", "{d}/out/"},
         2,
         "the output prefix {d}/out/ names no file; give the start of the file names, such as "
         "{d}/out/art"},
        {"prefix naming a folder",
         {"{d}/small.png", "-o", "{d}/out"},
         2,
         "the output prefix {d}/out is a folder"},
        {"control characters in an output name",
         {"{d}/small.png", "-o", "{d}/no\nfolder/\x1b[31mred"},
         1,
         "Cannot save \"{d}/no\\nfolder/\\x1b[31mred.tiles.bin\": the folder "
         "\"{d}/no\\nfolder\" does not exist"},
        {"control characters in a mode",
         {"{d}/small.png", "--mode", "8bit\nX", "-o", out},
         2,
         "--mode: unknown mode \"8bit\\nX\" (use"},
        {"an escape sequence in a count",
         {"{d}/small.png", "--tiles", "1\x1b[31m", "-o", out},
         2,
         "--tiles: \"1\\x1b[31m\" is not a whole number"},
        {"an escape sequence in a colour",
         {"{d}/small.png", "--background", "\x1b[2J", "-o", out},
         2,
         "--background: \"\\x1b[2J\" is not a colour"},
        {"a line break in a map layout",
         {"{d}/small.png", "--export", "{d}/out/bg.c", "--map-layout", "flat\n"},
         2,
         "--map-layout: unknown layout \"flat\\n\" (use"},
        {"control characters in an option's name",
         {"{d}/small.png", "--til\x1b[31mes", "4", "-o", out},
         2,
         "unknown option \"--til\\x1b[31mes\""},
        {"control characters in the picture's name",
         {"{d}/bad\rname.png", "-o", out},
         1,
         "Cannot load \"{d}/bad\\rname.png\": the file does not exist."},
    };
    // The rows share one folder and use EXPECT, so a failing row does not stop the others; a file
    // that it leaves in out, however, makes the later rows fail as well. Look at the first
    // failure.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun run = runTool(expand(c.args));
        EXPECT_EQ(run.status, c.status);
        // The message goes through expand() as a list of one, so that it names the same folder as
        // the arguments did.
        const QString message = expand({QLatin1String(c.message)}).first();
        EXPECT_TRUE(run.err.contains(message.toLocal8Bit())) << run.err.toStdString();
        EXPECT_TRUE(run.err.startsWith("brickweave-cli: ")) << run.err.toStdString();
        // One line, and for a usage error the line that points to --help.
        EXPECT_EQ(run.err.count('\n'), c.status == 2 ? 2 : 1) << run.err.toStdString();
        // Errors belong on standard error alone: a script that reads standard output must get
        // nothing from a refused run.
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_TRUE(outFolder().isEmpty()) << outFolder().join(QLatin1Char(' ')).toStdString();
        // Some rows name afolder or a path through plain as an output. Both must still be what
        // SetUp made them.
        EXPECT_TRUE(QFileInfo(path(QStringLiteral("afolder"))).isDir());
        EXPECT_EQ(readAll(path(QStringLiteral("plain"))), QByteArray("a plain file"));
    }
}

// Needs a user whom permissions bind. The folder's modes are therefore set for two situations: an
// ordinary user owns the files and the owner bits apply; under root the tool runs as another user
// and the bits for others apply.
TEST_F(CliErrors, OutputsThatCannotBeCreatedAreRefusedBeforeTheJob)
{
    // Root may write anywhere, so as root the tool runs as the unprivileged user "nobody".
    QStringList command{toolPath()};
    // setpriv changes user and group and drops the extra groups, then runs the tool. Without
    // --clear-groups, root's groups would stay and their permission bits could decide instead of
    // those for others.
    if (geteuid() == 0) {
        command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                              QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                              toolPath()};
    }
    // QTemporaryDir makes a folder for its owner only. Others must be able to enter and read it,
    // or the other user would fail at small.png before reaching the output checks.
    ASSERT_TRUE(QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ExeOwner | QFile::ReadOther |
                                                        QFile::ExeOther));
    QDir(m_dir.path()).mkpath(QStringLiteral("locked"));
    // Readable and enterable but writable by nobody, so a new file in it is refused for the owner
    // as well as for others.
    ASSERT_TRUE(QFile::setPermissions(path(QStringLiteral("locked")),
                                      QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                          QFile::ExeOther));
    QDir(m_dir.path()).mkpath(QStringLiteral("open"));
    // Writable by both kinds of user, so that the refusal of readonly.bin can come only from the
    // mode of the file, not from its folder.
    ASSERT_TRUE(QFile::setPermissions(path(QStringLiteral("open")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther));
    ASSERT_TRUE(writeAll(path(QStringLiteral("open/readonly.bin")), "keep me"));
    ASSERT_TRUE(QFile::setPermissions(path(QStringLiteral("open/readonly.bin")),
                                      QFile::ReadOwner | QFile::ReadOther));
    // Puts the optional setpriv prefix before the arguments: the first word of command is the
    // program, the rest come ahead of the expanded arguments. Returns the exit code and standard
    // error.
    const auto run = [&](const QStringList &arguments) {
        QProcess process;
        process.start(command.first(), command.mid(1) + expand(arguments));
        process.waitForFinished(60000);
        return std::make_pair(process.exitCode(), process.readAllStandardError());
    };
    // --version needs neither picture nor output, so a failing status here concerns running the
    // tool as that user, not the checks under test. The test is then skipped rather than failed.
    const auto [probeStatus, probeError] = run({"--version"});
    if (probeStatus != 0)
        GTEST_SKIP() << "cannot run the tool as an unprivileged user: " << probeError.toStdString();

    const struct
    {
        const char *output, *message;
    } cases[] = {
        {"{d}/locked/m.bin",
         "Cannot save {d}/locked/m.bin: the folder {d}/locked is not writable (Permission denied)"},
        {"{d}/open/readonly.bin", "Cannot save {d}/open/readonly.bin: the file is read-only"},
    };
    // small.png is a valid picture, so the output place is the only reason left for a refusal.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output);
        const auto [status, error] = run({"{d}/small.png", "--map", QLatin1String(c.output)});
        EXPECT_EQ(status, 1);
        // The only line: no progress, so the job never started.
        EXPECT_EQ(error.toStdString(),
                  expand({QStringLiteral("brickweave-cli: %1\n").arg(QLatin1String(c.message))})
                      .first()
                      .toStdString());
    }
    EXPECT_EQ(readAll(path(QStringLiteral("open/readonly.bin"))), QByteArray("keep me"));
    // Trying out whether a folder can be written to must leave no trace: the listing, hidden files
    // included, still has the one file.
    EXPECT_EQ(QDir(path(QStringLiteral("open")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("readonly.bin")});
    EXPECT_TRUE(QDir(path(QStringLiteral("locked"))).isEmpty());
}

// Qt's strings cannot carry such a name unchanged, so the shell makes it: printf turns the octal
// \351 into the byte E9, and set -- replaces the arguments that runToolInShell hands on to the
// tool as "$@". That is why the argument list passed there is empty.
TEST_F(CliErrors, NamesReachTheSystemAsGiven)
{
    // The folder as bytes, for unlink(): the names below are put together byte by byte and must
    // not pass through a QString.
    const QByteArray folder = QFile::encodeName(m_dir.path());
    // A name that is not UTF-8 (a Latin-1 e acute, byte E9) is a name like any other: the picture
    // is read and the outputs are written under the very bytes, which the messages show.
    const ToolRun latin1 = runToolInShell(
        QStringLiteral("cd '%1' && cp small.png \"$(printf '\\351.png')\" && "
                       "set -- \"$(printf '\\351.png')\" -t 4 -o \"$(printf 'out/\\351')\"")
            .arg(m_dir.path()),
        {});
    EXPECT_EQ(latin1.status, 0) << latin1.err.toStdString();
    // The five files that one -o prefix yields. unlink() returning 0 does double duty: it cleans
    // up and proves that the file existed under exactly these bytes.
    for (const char *suffix : {".tiles.bin", ".map.bin", ".pal.bin", ".bmp", ".tiles.bmp"}) {
        SCOPED_TRACE(suffix);
        EXPECT_TRUE(latin1.out.contains(QByteArray("\nWrote out/\xe9") + suffix + '\n'));
        // Qt cannot name these files, so the test folder's removal would leave them behind.
        EXPECT_EQ(unlink((folder + "/out/\xe9" + suffix).constData()), 0);
    }
    EXPECT_EQ(unlink((folder + "/\xe9.png").constData()), 0);

    // The same for every kind of picture, also those that the picture module reads.
    const QImage picture = flatCellPicture(3, 2, 211);
    // Each format gets its own file under a plain name first; the shell then copies it to the name
    // with the byte E9, which Qt could not have written.
    ASSERT_TRUE(picture.save(path(QStringLiteral("kind.jpg")), "JPEG", 100));
    ASSERT_TRUE(writeAll(path(QStringLiteral("kind.gif")), testpictures::gif(picture)));
    ASSERT_TRUE(picture.save(path(QStringLiteral("kind.tif"))));
    ASSERT_TRUE(writeAll(path(QStringLiteral("kind.tga")), testpictures::tga(picture)));
    ASSERT_TRUE(writeAll(path(QStringLiteral("kind.wmf")), testpictures::wmfRedLeft()));
    // --recommend runs without any output option, so these rounds are about reading alone.
    for (const char *suffix : {"jpg", "gif", "tif", "tga", "wmf"}) {
        SCOPED_TRACE(suffix);
        const ToolRun kind =
            runToolInShell(QStringLiteral("cd '%1' && cp kind.%2 \"$(printf '\\351.%2')\" && "
                                          "set -- \"$(printf '\\351.%2')\" --recommend")
                               .arg(m_dir.path(), QLatin1String(suffix)),
                           {});
        EXPECT_EQ(kind.status, 0) << kind.err.toStdString();
        EXPECT_TRUE(kind.err.isEmpty()) << kind.err.toStdString();
        EXPECT_EQ(unlink((folder + "/\xe9." + suffix).constData()), 0);
    }
    // A name that is not there is one that does not exist, whatever its bytes (shown with the
    // replacement character, as in every message about a picture).
    const ToolRun missing =
        runToolInShell(QStringLiteral("cd '%1' && set -- \"$(printf 'gone\\351.jpg')\" --recommend")
                           .arg(m_dir.path()),
                       {});
    EXPECT_EQ(missing.status, 1);
    // The byte E9 comes out as EF BF BD, the UTF-8 form of the replacement character U+FFFD,
    // whereas the lines about written files above keep the raw byte.
    EXPECT_EQ(missing.err,
              QByteArray("brickweave-cli: Cannot load \"gone\xef\xbf\xbd.jpg\": the file does "
                         "not exist.\n"));

    // A relative link counts from its own folder, also when it leads to a folder.
    const ToolRun linked = runToolInShell(
        QStringLiteral("cd '%1' && mkdir -p sub/d && ln -s d sub/t").arg(m_dir.path()),
        {QStringLiteral("small.png"), QStringLiteral("--tileset"), QStringLiteral("sub/t")});
    EXPECT_EQ(linked.status, 1);
    // The link sub/t holds just the text d. Counted from its own folder it leads to sub/d, which
    // the message must show; counted from the working directory it would be d, which does not
    // exist here.
    EXPECT_EQ(linked.err.toStdString(),
              "brickweave-cli: Cannot save sub/t: it links to sub/d, and a folder of that name "
              "exists\n");
}

// The counterpart to the refused weights files: shows that CRLF line ends and an empty line
// between the rows are accepted.
TEST_F(CliErrors, GoodWeightsFileIsAccepted)
{
    const ToolRun run =
        runTool(expand({"{d}/small.png", "-w", "{d}/good.weights", "-q", "--map", "{d}/out/m"}));
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("out/m"))));
}

TEST_F(CliErrors, ShortageOfMemoryIsSaidAndNamesThePicture)
{
    // 8192 x 8192 pixels of 4 bytes are 268435456 bytes, exactly 256 MiB.
    QImage largest(8192, 8192, QImage::Format_RGB32); // the largest picture accepted
    largest.fill(qRgb(30, 140, 220));
    QImageWriter writer(path(QStringLiteral("largest.png")), "png");
    writer.setQuality(80); // fast deflate: a second rather than ten
    ASSERT_TRUE(writer.write(largest));
    // Gives the test's own 256 MiB back before the tool starts, as both processes draw on the same
    // machine.
    largest = QImage();

    // Under 300 MB the decoder cannot have the picture's 256 MiB; with more, loading succeeds
    // and the job runs short later, or everything fits. Whichever happens, the run says so.
    const QByteArray quoted = expand({QStringLiteral("\"{d}/largest.png\"")}).first().toLocal8Bit();
    // ulimit -v counts KiB of address space: 300000 is about 293 MiB, which leaves some 37 MiB
    // beside the decoded picture for the program, its libraries and everything else.
    for (int limitKiB : {300000, 450000, 600000, 750000}) {
        SCOPED_TRACE(limitKiB);
        const ToolRun run = runToolInShell(QStringLiteral("ulimit -v %1").arg(limitKiB),
                                           expand({"{d}/largest.png", "--recommend", "-q"}));
        // Only the lowest limit settles where memory runs out, so only there is the whole message
        // compared.
        if (limitKiB == 300000) {
            EXPECT_EQ(run.err.toStdString(),
                      "brickweave-cli: Cannot load " + quoted.toStdString() +
                          ": there is not enough memory to decode a picture of 8192 x 8192 "
                          "pixels.\n");
        }
        // Success is a valid end at the higher limits. A crash is not: it gives status -1 and
        // fails the check below.
        if (run.status == 0)
            continue;
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.contains(quoted) && run.err.contains("not enough memory"))
            << run.err.toStdString();
    }
}

// Two runs under a file size limit: the first has an old file to lose, the second shows which of
// several outputs exist after one fails.
TEST_F(CliErrors, FailedWriteKeepsTheOldFileAndStopsThere)
{
    // Root ignores permissions, so the write is made to fail by a file size limit instead: the
    // tool ignores SIGXFSZ, and a write past the limit fails with EFBIG.
    const QByteArray old = "the old palette";
    ASSERT_TRUE(writeAll(path(QStringLiteral("out/keep.pal")), old));
    // With a limit of 0 not one byte can be written, so even a small palette fails.
    const ToolRun run = runToolInShell(QStringLiteral("ulimit -f 0"),
                                       expand({"{d}/small.png", "--palette", "{d}/out/keep.pal"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(
        run.err.contains(expand({"brickweave-cli: Cannot save {d}/out/keep.pal: File too large\n"})
                             .first()
                             .toLocal8Bit()))
        << run.err.toStdString();
    // The old bytes survive only if the tool does not open the target for writing before the new
    // contents are complete.
    EXPECT_EQ(readAll(path(QStringLiteral("out/keep.pal"))), old);
    EXPECT_EQ(outFolder(), QStringList{QStringLiteral("keep.pal")}); // no temporary file left

    // Six tiles (388 bytes) fit under a 512-byte limit and the bitmap of a 64 x 32 picture does
    // not; the outputs after the failed one are not attempted.
    ASSERT_TRUE(flatCellPicture(8, 4, 211).save(path(QStringLiteral("wide.png"))));
    // The tileset file is a 4-byte count and 64 bytes a tile: 4 + 6 x 64 = 388. The picture has 32
    // cells of different colours, so without -t 6 the file could reach 4 + 32 x 64 = 2052 bytes
    // and fail first.
    const ToolRun partial =
        runToolInShell(QStringLiteral("ulimit -f 1"),
                       expand({"{d}/wide.png", "-t", "6", "--tileset", "{d}/out/t.bin", "--image",
                               "{d}/out/i.bmp", "--tileset-bitmap", "{d}/out/s.bmp"}));
    EXPECT_EQ(partial.status, 1);
    EXPECT_TRUE(partial.err.contains("i.bmp")) << partial.err.toStdString();
    // The output finished before the failure stays; a failed run does not take it back.
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("out/t.bin"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("out/i.bmp"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("out/s.bmp"))));
}

TEST_F(CliErrors, HelpAndVersion)
{
    for (const char *option : {"-h", "--help"}) {
        const ToolRun run = runTool({QLatin1String(option)});
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.out.startsWith("Usage: brickweave-cli PICTURE... [options]"));
        // Looked for by name only, so the help text may be reworded freely, but renaming one of
        // these options needs a change here.
        for (const char *name :
             {"--tiles", "--colors", "--mode", "--reserve-blank", "--dither", "--background",
              "--weights", "--tileset", "--map", "--palette", "--image", "--tileset-bitmap",
              "--output", "--recommend", "--threads", "--quiet", "--version"})
            EXPECT_TRUE(run.out.contains(name)) << name;
    }
    for (const char *option : {"-V", "--version"}) {
        const ToolRun run = runTool({QLatin1String(option)});
        EXPECT_EQ(run.status, 0);
        // BKW_VERSION must be a string literal from the build, since the compiler joins it to its
        // neighbours.
        EXPECT_EQ(run.out, QByteArray("brickweave-cli " BKW_VERSION "\n"));
    }
}

TEST_F(CliErrors, ProgressGoesToStandardErrorOneLinePerPhase)
{
    const QStringList args = expand({"{d}/small.png", "-rd", "-b", "#000000", "-o", "{d}/out/p"});
    const ToolRun run = runTool(args);
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    // Compared as a whole: with standard error captured there must be no redrawn lines or
    // percentages between the phases.
    EXPECT_EQ(
        run.err,
        QByteArray(
            "Quantizing tiles...\nFinalizing map...\nPalettizing...\nFinalizing palette...\n"));
    const QList<QByteArray> lines = run.out.split('\n');
    // Four lines of summary and five of written files; split() adds an empty piece after the last
    // line break. ASSERT, because the checks below index up to lines[8].
    ASSERT_GE(lines.size(), 9);
    EXPECT_TRUE(lines[0].startsWith("DONE! "));
    // No tile limit is given, so each of the 3 x 2 differently coloured cells keeps its own tile.
    EXPECT_EQ(lines[1], QByteArray("Tiles Used: 6 (from 6)"));
    EXPECT_TRUE(lines[2].startsWith("Colors Used: "));
    EXPECT_TRUE(lines[3].startsWith("PSNR: ") && lines[3].endsWith(" dB"));
    EXPECT_TRUE(lines[4].startsWith("Wrote ") && lines[4].endsWith("p.tiles.bin"));
    EXPECT_TRUE(lines[8].startsWith("Wrote ") && lines[8].endsWith("p.tiles.bmp"));

    // The same job into the same files: --quiet must silence the summary as well as the progress,
    // and existing outputs are no error.
    const ToolRun quiet = runTool(QStringList{QStringLiteral("--quiet")} + args);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_TRUE(quiet.out.isEmpty());
    EXPECT_TRUE(quiet.err.isEmpty());
}

// A picture whose tile search runs long enough to be interrupted: 1024 cells of noise.
QImage noisePicture()
{
    // 256 / 8 = 32 cells each way, 32 x 32 = 1024 in all, the same number as the tile budget that
    // the interrupted job asks for.
    QImage image(256, 256, QImage::Format_RGB32);
    // A fixed seed gives the same noise in every run, so a failure can be repeated.
    std::mt19937 random(12345);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, QRgb(random()) | 0xFF000000);
    }
    return image;
}

struct Interrupted
{
    // Keeps status -1 when the tool did not start, did not end in time or was killed by the signal
    // itself.
    ToolRun run;
    // From the first signal to the end of the process, also when a second one is sent. 0 when the
    // run did not finish, so look at the status before relying on it.
    qint64 msAfterSignal = 0;
};

// Starts a long job and sends SIGINT once the tile search runs; with `twice`, a second one as
// soon as the tool reports the first, while it builds the map and the palette. (Two signals sent
// back to back can reach the process as one.)
Interrupted interruptJob(const QStringList &arguments, bool twice)
{
    Interrupted result;
    QProcess process;
    process.setReadChannel(QProcess::StandardError); // what waitForReadyRead waits for
    process.start(toolPath(), arguments);
    if (!process.waitForStarted())
        return result;
    // Everything read so far. Reading takes the text out of the process, so it is gathered here
    // and joined with the rest at the end.
    QByteArray err;
    // Searches the whole gathered text, not just the latest piece, so a phrase that arrives in two
    // reads is still found. It also returns when the process ends, and then the callers' checks
    // report what went wrong.
    const auto waitForError = [&](const char *text) {
        while (!err.contains(text) && process.state() == QProcess::Running) {
            process.waitForReadyRead(1000);
            err += process.readAllStandardError();
        }
    };
    // The handler is in place before the job prints its first phase; signalled at once, the
    // search cannot have filled the budget yet, however fast the machine.
    waitForError("Quantizing tiles...");
    QElapsedTimer timer;
    timer.start();
    ::kill(pid_t(process.processId()), SIGINT);
    if (twice) {
        waitForError("Stopping the tile search");
        ::kill(pid_t(process.processId()), SIGINT);
    }
    // An unfinished run is killed and returned with status -1, so a tool that ignores the signal
    // fails the test instead of hanging it.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.msAfterSignal = timer.elapsed();
    result.run.out = process.readAllStandardOutput();
    result.run.err = err + process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        result.run.status = process.exitCode();
    return result;
}

// Interrupts the same job once, which must end normally with a smaller tileset, and then twice,
// which must abandon it.
TEST_F(CliErrors, CtrlCBuildsTheMapWithTheCurrentTilesetAndTwiceAbandons)
{
    ASSERT_TRUE(noisePicture().save(path(QStringLiteral("noise.png"))));
    const QStringList args = expand({"{d}/noise.png", "-t", "1024", "-c", "16", "-o", "{d}/out/n"});

    const Interrupted once = interruptJob(args, false);
    EXPECT_EQ(once.run.status, 0) << once.run.err.toStdString();
    EXPECT_TRUE(once.run.err.contains("Stopping the tile search")) << once.run.err.toStdString();
    // The last phase is reported, so the signal cut short only the search and the job went on
    // through map and palette.
    EXPECT_TRUE(once.run.err.endsWith("Finalizing palette...\n")) << once.run.err.toStdString();
    EXPECT_LT(once.msAfterSignal, 60000);
    const QByteArray tileset = readAll(path(QStringLiteral("out/n.tiles.bin")));
    // Guards u32(), which reads the first four bytes.
    ASSERT_GE(tileset.size(), 4);
    EXPECT_LT(u32(tileset, 0), 1024u); // stopped before the budget was filled
    // The count in the header must agree with the data after it: 300 tiles, for instance, would
    // make 4 + 64 x 300 = 19204 bytes.
    EXPECT_EQ(tileset.size(), 4 + 64 * qsizetype(u32(tileset, 0)));
    EXPECT_EQ(outFolder().size(), 5);

    // Empties the folder, so that the checks on the second run do not count files of the first.
    for (const QString &name : outFolder())
        QFile::remove(path(QStringLiteral("out/") + name));
    const Interrupted twice = interruptJob(args, true);
    // 130 is 128 + 2, the shell's usual status for SIGINT. It has to come from the tool's own
    // exit: death by the signal would be reported as a crash and leave -1.
    EXPECT_EQ(twice.run.status, 130) << twice.run.err.toStdString();
    // The rest of the job after the first Ctrl-C takes a few tens of milliseconds, so the second
    // one can also come while the outputs are written, after the summary: then the files in place
    // stay, and no more ("nothing was written" when none was yet).
    if (!twice.run.out.isEmpty()) {
        EXPECT_TRUE(twice.run.err.contains("brickweave-cli: abandoned after writing") ||
                    twice.run.err.contains("brickweave-cli: abandoned; nothing was written"))
            << twice.run.err.toStdString();
        // All five files would mean that the job had completed, which contradicts its having been
        // abandoned.
        EXPECT_LT(outFolder().size(), 5);
    } else {
        // Without a summary no output had been started, so both the message and the folder must
        // say that nothing was written.
        EXPECT_TRUE(twice.run.err.contains("brickweave-cli: abandoned; nothing was written"))
            << twice.run.err.toStdString();
        EXPECT_TRUE(twice.run.out.isEmpty());
        EXPECT_TRUE(outFolder().isEmpty());
    }
}

} // namespace
