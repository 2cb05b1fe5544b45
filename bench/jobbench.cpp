// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Times whole brickweave-cli jobs as processes, from start to exit, and prints the figures the
// program is held to: all cores against one thread and against two, a screen and a small photo
// against pngquant making a 256-colour palette of the same picture, and the peak memory of a
// large job for several thread counts and output names. Runs alternate (A B A B ...) and each
// ratio is the median of the pairs' ratios, so that a machine whose speed drifts still gives
// fair ratios. Every job's files are also compared across thread counts. Not a test.
//
//   bkw_jobbench [--repeat N] [--quick] [--pngquant PATH] [--keep DIR] [--pictures-only]
//                [--photo FILE]... [--colour-picture FILE]... [--grit PATH] [--qualetize PATH]
//
// --quick leaves out the 4096 x 4096 runs, the noise picture and the runs beside busy
// processes; --keep DIR writes the pictures and the jobs' files there; --pictures-only stops once
// the pictures are written; --photo FILE adds a real photograph, scaled to 512 x 512 and to
// 1024 x 1024, to the generated photos. --colour-picture FILE measures the colours of a picture as
// it is, at 1,024 tiles: PSNR against the file with the default conversion and with nearest
// colours, and with grit (`-gB8 -gt -mRtf`, every tile kept) when --grit names it; --qualetize
// PATH sets the 16-colour peer beside the 16-colour slow mode on the screen. CPU times are the
// children's user and system time; pngquant is also timed on one thread (OMP_NUM_THREADS=1).

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLoggingCategory>
#include <QString>
#include <QTemporaryDir>

#include "tests/picturepsnr.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A picture with the statistics of a photo: smooth fields of light and colour over several
// scales, fine texture, a few hard-edged shapes, and grain.
QImage photo(int width, int height, uint32_t seed)
{
    std::mt19937 rng(seed);
    struct Field
    {
        int step;
        int across;
        std::vector<float> v;
    };
    const auto makeField = [&](int step) {
        Field f{step, width / step + 2, {}};
        f.v.resize(size_t(f.across) * size_t(height / step + 2));
        for (float &x : f.v)
            x = float(rng() % 2001) / 1000.0f - 1.0f;
        return f;
    };
    const auto sample = [](const Field &f, int x, int y) {
        const int gx = x / f.step, gy = y / f.step;
        float tx = float(x % f.step) / float(f.step), ty = float(y % f.step) / float(f.step);
        tx = tx * tx * (3 - 2 * tx);
        ty = ty * ty * (3 - 2 * ty);
        const auto at = [&](int cx, int cy) {
            return f.v[size_t(cy) * size_t(f.across) + size_t(cx)];
        };
        const float top = at(gx, gy) + (at(gx + 1, gy) - at(gx, gy)) * tx;
        const float bottom = at(gx, gy + 1) + (at(gx + 1, gy + 1) - at(gx, gy + 1)) * tx;
        return top + (bottom - top) * ty;
    };
    // Fine texture at a fixed scale (foliage, fabric, gravel), whatever the picture's size.
    const Field texture = makeField(3);
    std::vector<Field> light, warm, green;
    for (int step : {256, 97, 41, 17, 7})
        light.push_back(makeField(std::max(2, step * std::max(width, height) / 1024)));
    for (int step : {300, 80})
        warm.push_back(makeField(std::max(2, step * std::max(width, height) / 1024)));
    for (int step : {200, 60})
        green.push_back(makeField(std::max(2, step * std::max(width, height) / 1024)));
    struct Disc
    {
        float x, y, r;
        int dr, dg, db;
    };
    std::vector<Disc> discs(12);
    for (Disc &d : discs)
        d = {float(rng() % uint32_t(width)),
             float(rng() % uint32_t(height)),
             float(std::max(width, height)) * float(5 + rng() % 20) / 100.0f,
             int(rng() % 121) - 60,
             int(rng() % 121) - 60,
             int(rng() % 121) - 60};

    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            float l = 0, amplitude = 70;
            for (const Field &f : light) {
                l += amplitude * sample(f, x, y);
                amplitude *= 0.55f;
            }
            const float w = 40 * sample(warm[0], x, y) + 15 * sample(warm[1], x, y);
            const float g = 30 * sample(green[0], x, y) + 10 * sample(green[1], x, y);
            int r = int(120 + l + w), gg = int(120 + l + g), b = int(120 + l - w - g / 2);
            for (const Disc &d : discs) {
                if (std::hypot(float(x) - d.x, float(y) - d.y) < d.r) {
                    r += d.dr;
                    gg += d.dg;
                    b += d.db;
                }
            }
            l += 28 * sample(texture, x, y);
            const int grain = int(rng() % 13) - 6;
            line[x] = qRgb(std::clamp(r + grain, 0, 255), std::clamp(gg + grain, 0, 255),
                           std::clamp(b + grain, 0, 255));
        }
    }
    return image;
}

// Every pixel drawn at random: the tile count grows by about one tile a pass.
QImage noise(int width, int height, uint32_t seed)
{
    std::mt19937 rng(seed);
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb(int(rng() & 255), int(rng() & 255), int(rng() & 255));
    }
    return image;
}

struct Run
{
    double seconds = 0;
    double cpuSeconds = 0; // user and system time of the child
    long peakKiB = 0;
    int status = -1;
};

// Runs a program with its output thrown away, on the first two cores only when twoCores is set
// (as `taskset -c 0,1` would); wall time from the start to reaping, peak resident memory from
// the kernel's accounting of the child. The child is started with posix_spawn, which copies
// nothing of this process's memory: a fork would charge every run for the pictures this
// benchmark holds, the short jobs and pngquant alike.
// Arguments that start with NAME= before the program's name are set in its environment.
Run runProcess(std::vector<std::string> args, bool twoCores = false)
{
    std::vector<std::string> settings;
    while (!args.empty() && args.front().find('=') != std::string::npos) {
        settings.push_back(args.front());
        args.erase(args.begin());
    }
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (std::string &a : settings)
        envp.push_back(a.data());
    for (char **e = environ; *e; ++e)
        envp.push_back(*e);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The child takes the cores of the thread that starts it.
    cpu_set_t before;
    const bool pinned = twoCores && sched_getaffinity(0, sizeof before, &before) == 0;
    if (pinned) {
        cpu_set_t cores;
        CPU_ZERO(&cores);
        CPU_SET(0, &cores);
        CPU_SET(1, &cores);
        sched_setaffinity(0, sizeof cores, &cores);
    }
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    if (pinned)
        sched_setaffinity(0, sizeof before, &before);
    posix_spawn_file_actions_destroy(&actions);
    Run run;
    int status = 0;
    struct rusage usage
    {
    };
    if (spawned != 0 || wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    run.peakKiB = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Pairing
{
    double a = 0, b = 0, ratio = 0; // medians: A's time, B's time, A/B pair by pair
    double cpuRatio = 0;            // median of A's CPU time over B's, pair by pair
    bool ok = true;
};

Pairing alternate(const std::vector<std::string> &a, const std::vector<std::string> &b, int repeat,
                  bool twoCores = false)
{
    runProcess(a, twoCores); // warm-up: caches, the helpers' first start
    runProcess(b, twoCores);
    std::vector<double> ta, tb, ratios, cpuRatios;
    Pairing p;
    for (int i = 0; i < repeat; ++i) {
        const Run ra = runProcess(a, twoCores), rb = runProcess(b, twoCores);
        p.ok = p.ok && ra.status == 0 && rb.status == 0;
        ta.push_back(ra.seconds);
        tb.push_back(rb.seconds);
        ratios.push_back(ra.seconds / rb.seconds);
        cpuRatios.push_back(ra.cpuSeconds / std::max(1e-6, rb.cpuSeconds));
    }
    p.a = median(ta);
    p.b = median(tb);
    p.ratio = median(ratios);
    p.cpuRatio = median(cpuRatios);
    return p;
}

QByteArray readFile(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool sameOutputs(const QString &prefixA, const QString &prefixB)
{
    for (const char *suffix : {".tiles.bin", ".map.bin", ".pal.bin", ".bmp", ".tiles.bmp"}) {
        const QByteArray a = readFile(prefixA + QLatin1String(suffix));
        if (a.isEmpty() || a != readFile(prefixB + QLatin1String(suffix)))
            return false;
    }
    return true;
}

// The picture a grit run's raw files draw (8-bit tiles, a flat map of text entries, the palette
// widened as the console widens it), and its tile count.
QImage gritPicture(const QString &base, int width, int height, int &tiles)
{
    const QByteArray t = readFile(base + QLatin1String(".img.bin"));
    const QByteArray m = readFile(base + QLatin1String(".map.bin"));
    const QByteArray p = readFile(base + QLatin1String(".pal.bin"));
    tiles = int(t.size() / 64);
    QImage image(width, height, QImage::Format_RGB32);
    const int across = width / 8;
    if (m.size() < 2 * across * (height / 8) || p.isEmpty())
        return QImage();
    const auto wide = [](int v) { return v << 3 | v >> 2; };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int cell = (y / 8) * across + x / 8;
            const auto entry = uint16_t(uint8_t(m[2 * cell]) | uint8_t(m[2 * cell + 1]) << 8);
            const int tile = entry & 0x3FF;
            const int sx = (entry & 0x400) ? 7 - x % 8 : x % 8;
            const int sy = (entry & 0x800) ? 7 - y % 8 : y % 8;
            const int at = tile * 64 + sy * 8 + sx;
            const int index = at < t.size() ? uint8_t(t[at]) : 0;
            const auto c = uint16_t(2 * index + 1 < p.size()
                                        ? uint8_t(p[2 * index]) | uint8_t(p[2 * index + 1]) << 8
                                        : 0);
            image.setPixel(x, y, qRgb(wide(c & 31), wide(c >> 5 & 31), wide(c >> 10 & 31)));
        }
    }
    return image;
}

// Processes that keep every core busy while they live, as other jobs on the machine would.
class BusyMachine
{
public:
    explicit BusyMachine(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                for (;;)
                    __asm__ volatile(""); // spins until killed
            }
            if (pid > 0)
                m_children.push_back(pid);
        }
    }
    ~BusyMachine()
    {
        for (pid_t pid : m_children)
            kill(pid, SIGKILL);
        for (pid_t pid : m_children)
            waitpid(pid, nullptr, 0);
    }
    BusyMachine(const BusyMachine &) = delete;
    BusyMachine &operator=(const BusyMachine &) = delete;

private:
    std::vector<pid_t> m_children;
};

std::string loadText()
{
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

std::string verdict(bool met)
{
    std::fflush(stdout); // each figure as soon as it is there, also into a file
    return met ? "met" : "NOT MET";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio=false")); // photos' profiles
    int repeat = 7;
    bool quick = false;
    std::string pngquant = "pngquant";
    QString keep;
    bool picturesOnly = false;
    QStringList realPhotos, colourPictures;
    std::string grit, qualetize;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--quick"))
            quick = true;
        else if (!std::strcmp(argv[i], "--pngquant") && i + 1 < argc)
            pngquant = argv[++i];
        else if (!std::strcmp(argv[i], "--pictures-only"))
            picturesOnly = true;
        else if (!std::strcmp(argv[i], "--keep") && i + 1 < argc)
            keep = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--photo") && i + 1 < argc)
            realPhotos << QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--colour-picture") && i + 1 < argc)
            colourPictures << QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--grit") && i + 1 < argc)
            grit = argv[++i];
        else if (!std::strcmp(argv[i], "--qualetize") && i + 1 < argc)
            qualetize = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: %s [--repeat N] [--quick] [--pngquant PATH] [--keep DIR] "
                         "[--pictures-only] [--photo FILE]... [--colour-picture FILE]... "
                         "[--grit PATH] [--qualetize PATH]\n",
                         argv[0]);
            return 2;
        }
    }
    const std::string cli = BKW_CLI_PATH;
    QTemporaryDir temporary;
    const QString dir = keep.isEmpty() ? temporary.path() : keep;
    QDir().mkpath(dir);
    const auto file = [&dir](const char *name) {
        return (dir + QLatin1Char('/') + QLatin1String(name));
    };
    const auto str = [](const QString &s) { return s.toStdString(); };

    QFile::remove(file("screen.png"));
    QFile::copy(QStringLiteral(BKW_SAMPLE_PICTURE), file("screen.png"));
    photo(512, 512, 5).save(file("photo512.png"));
    photo(1024, 1024, 6).save(file("photo1024.png"));
    struct PhotoFile
    {
        std::string name;
        int side;
    };
    std::vector<PhotoFile> photos{{"photo512.png", 512}, {"photo1024.png", 1024}};
    for (int i = 0; i < realPhotos.size(); ++i) {
        const QImage real(realPhotos[i]);
        if (real.isNull()) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(realPhotos[i]));
            return 2;
        }
        for (int side : {512, 1024}) {
            const std::string name =
                "real" + std::to_string(i + 1) + "-" + std::to_string(side) + ".png";
            real.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .save(file(name.c_str()));
            photos.push_back({name, side});
        }
    }
    if (!quick) {
        noise(512, 512, 7).save(file("noise512.png"));
        photo(4096, 4096, 8).save(file("photo4096.png"));
    }
    if (picturesOnly)
        return 0;

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("whole brickweave-cli jobs, medians of %d alternating runs; %u cores; load %s\n",
                repeat, cores, loadText().c_str());
    const auto job = [&](const char *picture, int tiles, int threads, const char *prefix,
                         std::vector<std::string> more = {}) {
        std::vector<std::string> args{cli,
                                      str(file(picture)),
                                      "--tiles",
                                      std::to_string(tiles),
                                      "--threads",
                                      std::to_string(threads),
                                      "-q",
                                      "-o",
                                      str(file(prefix))};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const auto quant = [&](const char *picture, bool oneThread = false) {
        std::vector<std::string> args{
            pngquant,          "256", "--force", "--output", str(file("pngquant-out.png")),
            str(file(picture))};
        if (oneThread)
            args.insert(args.begin(), "OMP_NUM_THREADS=1");
        return args;
    };
    bool allSame = true;

    // The screen: its whole job against pngquant's palette.
    {
        const Pairing all = alternate(job("screen.png", 512, 0, "s0"), quant("screen.png"), repeat);
        const Pairing one = alternate(job("screen.png", 512, 1, "s1"), quant("screen.png"), repeat);
        const Pairing quantOne =
            alternate(job("screen.png", 512, 0, "s0"), quant("screen.png", true), repeat);
        const Pairing cpu =
            alternate(job("screen.png", 512, 0, "s0"), job("screen.png", 512, 1, "s1"), repeat);
        const bool same = sameOutputs(file("s0"), file("s1"));
        allSame = allSame && same && all.ok && one.ok && quantOne.ok && cpu.ok;
        std::printf("\n240 x 160 screen, 512 tiles: all cores %.1f ms, 1 thread %.1f ms, pngquant "
                    "256 %.1f ms, on one thread %.1f ms\n",
                    1e3 * all.a, 1e3 * one.a, 1e3 * all.b, 1e3 * quantOne.b);
        std::printf("  all cores / pngquant %.2f (target at most 0.33: %s), / pngquant on one "
                    "thread %.2f; 1 thread / pngquant %.2f%s\n",
                    all.ratio, verdict(all.ratio <= 1.0 / 3).c_str(), quantOne.ratio, one.ratio,
                    same ? "" : "  RESULTS DIFFER");
        std::printf("  CPU time all cores / 1 thread %.2f (target at most 1.5: %s)\n",
                    cpu.cpuRatio, verdict(cpu.cpuRatio <= 1.5).c_str());
    }

    // Photos: all cores and two threads against one.
    for (const PhotoFile &photoFile : photos) {
        const char *picture = photoFile.name.c_str();
        const Pairing all =
            alternate(job(picture, 1024, 1, "p1"), job(picture, 1024, 0, "p0"), repeat);
        // Two cores: one thread against two, both held to the same two cores.
        const Pairing two =
            alternate(job(picture, 1024, 1, "p1"), job(picture, 1024, 2, "p2"), repeat, true);
        const bool same =
            sameOutputs(file("p0"), file("p1")) && sameOutputs(file("p2"), file("p1"));
        allSame = allSame && same && all.ok && two.ok;
        std::printf("\n%s, 1024 tiles: 1 thread %.1f ms, all cores %.1f ms; on 2 cores: 1 thread "
                    "%.1f ms, 2 threads %.1f ms%s\n",
                    picture, 1e3 * all.a, 1e3 * all.b, 1e3 * two.a, 1e3 * two.b,
                    same ? "" : "  RESULTS DIFFER");
        const double speedTarget = photoFile.side == 512 ? 6 : 9;
        std::printf("  speed-up all cores %.2fx (target at least %.0fx on 15 cores: %s), 2 cores "
                    "%.2fx (target at least 1.8x: %s)\n",
                    all.ratio, speedTarget, verdict(all.ratio >= speedTarget).c_str(), two.ratio,
                    verdict(two.ratio >= 1.8).c_str());
        const double cpu = 1 / all.cpuRatio; // all cores over one thread
        if (photoFile.side == 1024)
            std::printf("  CPU time all cores / 1 thread %.2f (target at most 1.3: %s)\n", cpu,
                        verdict(cpu <= 1.3).c_str());
        else
            std::printf("  CPU time all cores / 1 thread %.2f\n", cpu);
        if (photoFile.side == 512) {
            const Pairing q = alternate(job(picture, 1024, 0, "p0"), quant(picture), repeat);
            const Pairing q1 = alternate(job(picture, 1024, 0, "p0"), quant(picture, true), repeat);
            std::printf("  all cores / pngquant 256 (%.1f ms) %.2f (target at most 0.4: %s); / "
                        "pngquant on one thread (%.1f ms) %.2f\n",
                        1e3 * q.b, q.ratio, verdict(q.ratio <= 0.4).c_str(), 1e3 * q1.b,
                        q1.ratio);
            // The 16-colour slow mode against the 8-bit job, both on one thread.
            const Pairing four = alternate(job(picture, 1024, 1, "f1", {"-m", "4bit-slow"}),
                                           job(picture, 1024, 1, "p1"), repeat);
            std::printf("  4bit-slow / 8bit on 1 thread %.2f (%.1f ms against %.1f ms; target at "
                        "most 1.5: %s)\n",
                        four.ratio, 1e3 * four.a, 1e3 * four.b, verdict(four.ratio <= 1.5).c_str());
            allSame = allSame && q.ok && q1.ok && four.ok;
        }
    }

    // Colours: PSNR against the picture file at 1,024 tiles, the default conversion against
    // nearest colours, beside grit with every tile it needs.
    for (int i = 0; i < colourPictures.size(); ++i) {
        const QImage original(colourPictures[i]);
        if (original.isNull()) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(colourPictures[i]));
            return 2;
        }
        const std::string name = "colour" + std::to_string(i + 1) + ".png";
        QFile::remove(file(name.c_str()));
        QFile::copy(colourPictures[i], file(name.c_str()));
        const char *picture = name.c_str();
        const std::vector<std::string> nearest{"--colours", "nearest"};
        const Run truncated = runProcess(job(picture, 1024, 0, "cd"));
        const Run near = runProcess(job(picture, 1024, 0, "cn", nearest));
        const Run nearOne = runProcess(job(picture, 1024, 1, "cn1", nearest));
        const bool same = sameOutputs(file("cn"), file("cn1"));
        allSame = allSame && same && truncated.status == 0 && near.status == 0 &&
                  nearOne.status == 0;
        const double pd = testpsnr::picturePsnr(original, QImage(file("cd.bmp")));
        const double pn = testpsnr::picturePsnr(original, QImage(file("cn.bmp")));
        std::printf("\n%s (%d x %d), 1024 tiles: default %.2f dB, nearest colours %.2f dB "
                    "(%+.2f)%s\n",
                    qPrintable(colourPictures[i]), original.width(), original.height(), pd, pn,
                    pn - pd, same ? "" : "  RESULTS DIFFER between 1 and all threads");
        int gritTiles = 0;
        double pg = 0;
        if (!grit.empty()) {
            runProcess({grit, str(file(picture)), "-gB8", "-gt", "-mRtf", "-ftb", "-fh!",
                        "-o" + str(file("grit"))});
            const QImage drawn =
                gritPicture(file("grit"), original.width(), original.height(), gritTiles);
            pg = drawn.isNull() ? 0 : testpsnr::picturePsnr(original, drawn);
            if (gritTiles <= 1024)
                std::printf("  grit %.2f dB with %d tiles\n", pg, gritTiles);
            else
                std::printf("  grit writes %d tiles, more than a map entry names (its map wraps "
                            "them: %.2f dB)\n",
                            gritTiles, pg);
        }
        if (gritTiles > 0 && gritTiles <= 1024)
            std::printf("  nearest colours against grit %+.2f dB (target at least -0.5: %s)\n",
                        pn - pg, verdict(pn >= pg - 0.5).c_str());
        else
            std::printf("  nearest colours against the default %+.2f dB (target at least +2 where "
                        "the tiles do not fit: %s)\n",
                        pn - pd, verdict(pn >= pd + 2).c_str());
    }
    if (!qualetize.empty()) {
        // Every cell of the screen kept, as the peer keeps them.
        const QImage screen(file("screen.png"));
        screen.convertToFormat(QImage::Format_RGB888).save(file("screen24.bmp"));
        const Run ours = runProcess(
            job("screen.png", 600, 0, "q4", {"-m", "4bit-slow", "--colours", "nearest"}));
        runProcess({qualetize, str(file("screen24.bmp")), str(file("qualetize-out.bmp")),
                    "-npal:16", "-cols:16", "-rgba:5551", "-colspace:srgb", "-dither:none"});
        const double po = testpsnr::picturePsnr(screen, QImage(file("q4.bmp")));
        const double pq = testpsnr::picturePsnr(screen, QImage(file("qualetize-out.bmp")));
        allSame = allSame && ours.status == 0;
        std::printf("\n240 x 160 screen, every tile, 16-colour slow mode with nearest colours "
                    "%.2f dB, qualetize %.2f dB (target at least qualetize's: %s)\n",
                    po, pq, verdict(po >= pq).c_str());
    }
    if (quick)
        return allSame ? 0 : 1;

    // Beside as many busy processes as there are cores: all cores never slower than 8 threads
    // nor than one.
    {
        const BusyMachine busy(cores);
        std::printf("\nbeside %u busy processes (load %s):\n", cores, loadText().c_str());
        for (const PhotoFile &photoFile : photos) {
            const char *picture = photoFile.name.c_str();
            const Pairing eight =
                alternate(job(picture, 1024, 0, "b0"), job(picture, 1024, 8, "b8"), repeat);
            const Pairing one =
                alternate(job(picture, 1024, 0, "b0"), job(picture, 1024, 1, "b1"), repeat);
            allSame = allSame && eight.ok && one.ok;
            std::printf("  %s: all cores %.1f ms, / 8 threads %.2f, / 1 thread %.2f (target at "
                        "most 1: %s)\n",
                        picture, 1e3 * eight.a, eight.ratio, one.ratio,
                        verdict(eight.ratio <= 1 && one.ratio <= 1).c_str());
        }
    }

    // Noise: no structure, so the tile count grows slowly; once, on all cores.
    {
        const Run r = runProcess(job("noise512.png", 1024, 0, "n0"));
        std::printf("\nnoise 512 x 512, 1024 tiles, all cores: %.2f s\n", r.seconds);
        allSame = allSame && r.status == 0;
    }

    // A background colour kept, against none, on a large photo (the 16-colour modes always keep
    // one): the whole job on all cores.
    {
        const Pairing background = alternate(job("photo4096.png", 1024, 0, "g0", {"-b", "000000"}),
                                             job("photo4096.png", 1024, 0, "g1"), 3);
        allSame = allSame && background.ok;
        std::printf("\nphoto 4096 x 4096, 1024 tiles, all cores: -b 000000 %.2f s, none %.2f s, "
                    "ratio %.2f (target at most 1.1: %s)\n",
                    background.a, background.b, background.ratio,
                    verdict(background.ratio <= 1.1).c_str());
    }

    // Peak memory of a large job: several thread counts and output names.
    {
        std::printf("\nphoto 4096 x 4096, 1024 tiles: peak memory (target at most 130 MiB)\n");
        long worst = 0;
        const struct
        {
            int threads;
            const char *prefix;
        } runs[] = {{0, "m"}, {1, "m1"}, {2, "a-rather-longer-output-name"}, {0, "big/out"}};
        QDir(dir).mkpath(QStringLiteral("big"));
        for (const auto &r : runs) {
            const Run run = runProcess(job("photo4096.png", 1024, r.threads, r.prefix));
            worst = std::max(worst, run.peakKiB);
            allSame = allSame && run.status == 0;
            std::printf("  --threads %d -o %s: %.2f s, %.1f MiB\n", r.threads, r.prefix,
                        run.seconds, double(run.peakKiB) / 1024);
        }
        const bool same = sameOutputs(file("m"), file("m1")) &&
                          sameOutputs(file("m"), file("a-rather-longer-output-name")) &&
                          sameOutputs(file("m"), file("big/out"));
        allSame = allSame && same;
        std::printf("  largest %.1f MiB: %s%s\n", double(worst) / 1024,
                    verdict(worst <= 130 * 1024).c_str(), same ? "" : "  RESULTS DIFFER");
    }
    return allSame ? 0 : 1;
}
