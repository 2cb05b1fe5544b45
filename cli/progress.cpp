// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "cli/progress.h"

#include "output/savefile.h"

#include <algorithm>
#include <atomic>
#include <csignal>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Set from the signal handler and read by the tile search's workers as well, hence an atomic
// rather than a plain sig_atomic_t; a lock-free atomic is safe to touch in a handler.
std::atomic<int> g_interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Ends the program by the signal's default action, so that the parent sees it (a shell reports
// 128 + the signal's number), without leaving a half-written temporary file behind.
void endBySignal(int signal)
{
    discardPendingSave();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

extern "C" void onInterrupt(int signal)
{
    if (g_interrupts.fetch_add(1) + 1 >= 3)
        endBySignal(signal);
}

extern "C" void onTermination(int signal)
{
    endBySignal(signal);
}

constexpr uint32_t BarMaximum = 10000;
constexpr int BarWidth = 30;

// The job's multi-line status texts on one line: line breaks become two spaces, tabs one.
std::string oneLine(const std::string &text)
{
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            line += "  ";
            ++i;
        } else if (text[i] == '\t') {
            line += ' ';
        } else {
            line += text[i];
        }
    }
    return line;
}

bool startsWith(const std::string &text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}

} // namespace

void installInterruptHandler()
{
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

void installSignalHandlers()
{
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = onTermination;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A closed standard output (the tool piped into head) must not stop the job or its files,
    // and a file size limit is a failed write to report, not a reason to die.
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
    sigaction(SIGXFSZ, &action, nullptr);
}

int interruptCount()
{
    return g_interrupts.load();
}

CliProgress::CliProgress(const VectorQuant &vq, Style style, std::FILE *out)
    : m_vq(vq), m_style(style), m_out(out)
{
}

bool CliProgress::pumpEvents()
{
    return interruptCount() >= 1;
}

bool CliProgress::stopRequested()
{
    return interruptCount() >= 1;
}

bool CliProgress::abandonRequested()
{
    return interruptCount() >= 2;
}

void CliProgress::noticeInterrupt()
{
    if (m_stopNoticed || interruptCount() < 1)
        return;
    m_stopNoticed = true;
    if (m_style == Style::Quiet)
        return;
    endLine();
    std::fputs("Stopping the tile search: the map is built with the current tileset "
               "(Ctrl-C again abandons the job).\n",
               m_out);
    std::fflush(m_out);
}

void CliProgress::drawLine(const std::string &line)
{
    // A line longer than the terminal wraps, and \r would then redraw only its last part.
    std::string shown = line;
    struct winsize size = {};
    if (ioctl(fileno(m_out), TIOCGWINSZ, &size) == 0 && size.ws_col > 1 &&
        shown.size() >= size.ws_col)
        shown.resize(size.ws_col - 1);
    // \r and "erase to end of line" redraw the line in place on any ANSI terminal.
    std::fprintf(m_out, "\r%s\033[K", shown.c_str());
    std::fflush(m_out);
    m_lineOpen = true;
}

void CliProgress::endLine()
{
    if (!m_lineOpen)
        return;
    std::fputs("\r\033[K", m_out);
    std::fflush(m_out);
    m_lineOpen = false;
}

void CliProgress::phase(const char *lineText, const std::string &terminalText)
{
    if (m_style == Style::Lines) {
        std::fprintf(m_out, "%s\n", lineText);
        std::fflush(m_out);
    } else if (m_style == Style::Terminal) {
        drawLine(terminalText);
    }
}

void CliProgress::jobStarted()
{
    m_barValue = 0;
    phase("Quantizing tiles...", "Quantizing tiles...");
}

void CliProgress::tilePassFinished(const TilePassReport &report)
{
    m_barValue = std::max(m_barValue, std::min(report.progressValue, BarMaximum));
    noticeInterrupt();
    if (m_style != Style::Terminal)
        return;

    const int cells = std::max(m_vq.VQSettings.ImageTileCount, 1);
    const uint64_t changedPercent = uint64_t(report.mapChanges) * 100 / uint64_t(cells);
    const int filled = int(uint64_t(m_barValue) * BarWidth / BarMaximum);
    std::string bar(size_t(filled), '#');
    bar.append(size_t(BarWidth - filled), '-');
    char line[160];
    std::snprintf(line, sizeof line, "Pass %u  Tiles used %llu  Map changes %llu%%  [%s] %u%%",
                  report.pass, static_cast<unsigned long long>(report.lastTile) + 1,
                  static_cast<unsigned long long>(changedPercent), bar.c_str(), m_barValue / 100);
    drawLine(line);
}

void CliProgress::tilePassesFinished()
{
    noticeInterrupt();
}

void CliProgress::statusChanged(const std::string &text)
{
    if (startsWith(text, "Finalizing Map"))
        phase("Finalizing map...", oneLine(text));
    else if (startsWith(text, "Palettizing"))
        phase("Palettizing...", oneLine(text));
    else if (startsWith(text, "Finalizing Palette"))
        phase("Finalizing palette...", oneLine(text));
}

void CliProgress::jobAbandoned()
{
    endLine();
}

void CliProgress::jobDone(const JobResult &)
{
    endLine();
}
