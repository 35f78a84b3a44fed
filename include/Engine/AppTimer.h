// A process-wide stopwatch driven by commands; the application framework reads
// its run time from it and stops it while the application does not run.
#pragma once

enum EAppTimerCommand {
    APPTIMER_START = 1,
    APPTIMER_STOP = 2,
    APPTIMER_GETAPPTIME = 5,
};

// start: 0; stop: 0; application time: seconds since the first start, minus
// the time spent stopped. Any other command returns -1 and changes nothing.
float AppTimer(int command);
