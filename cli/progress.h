// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The command line's side of a conversion job: Ctrl-C as the stop request and the progress
// report on standard error.
#pragma once

#include "engine/job.h"

#include <cstdio>

// Counts SIGINT from now on. The first Ctrl-C asks the tile search to stop, the second to
// abandon the job; a third one ends the program at once, as Ctrl-C normally does, removing the
// temporary file of a save in progress first.
void installInterruptHandler();
// From the start: SIGTERM and SIGHUP end the program as the third Ctrl-C does. SIGPIPE and
// SIGXFSZ are ignored, so that their writes fail and are reported instead.
void installSignalHandlers();
int interruptCount();

class CliProgress : public JobObserver
{
public:
    enum class Style {
        Quiet,    // nothing at all
        Lines,    // one line per phase, for logs and pipes
        Terminal, // one line redrawn in place, with a bar
    };

    CliProgress(const VectorQuant &vq, Style style, std::FILE *out);

    bool pumpEvents() override;
    bool stopRequested() override;
    bool abandonRequested() override;
    // A Ctrl-C stays counted for the whole job, so that a second one abandons it even after
    // the tile search has ended.
    void clearStopRequest() override {}

    void jobStarted() override;
    void tilePassFinished(const TilePassReport &report) override;
    void tilePassesFinished() override;
    void statusChanged(const std::string &text) override;
    void jobAbandoned() override;
    void jobDone(const JobResult &result) override;

private:
    void noticeInterrupt();
    void drawLine(const std::string &line);
    void endLine();
    void phase(const char *lineText, const std::string &terminalText);

    const VectorQuant &m_vq;
    Style m_style;
    std::FILE *m_out;
    uint32_t m_barValue = 0; // the bar only moves forward
    bool m_lineOpen = false;
    bool m_stopNoticed = false;
};
