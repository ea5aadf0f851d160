// A reader of the TXV line behind a pseudo-terminal. The host opens path()
// like any serial port (UARTDevice, real termios on the pty's slave side);
// a thread of the simulator feeds what the host writes into a ReaderModel and
// writes the model's output when it is due.
//
//   ReaderSimulator sim;                       // opens the pty, starts the thread
//   sim.model().setSerialBytes({});            // a reader without serial number
//   ZNTTXVDevice dev;  dev.openUART(sim.path(), 921600);
//   sim.model().send({0x01, 0x02});            // stray bytes on the line
//   sim.unplug();                              // the host's port hangs up
//   sim.stop();                                // or let the destructor do it
//
// Faults: see ReplyOverride and Delivery in ReaderModel.h (wrong SW3 or LEN,
// bad check byte, no answer, stray bytes, split frames with pauses), setSilent
// for a mute reader, unplug for a lost one.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include <termios.h>

#include "ReaderModel.h"

namespace znt::test {

class ReaderSimulator {
public:
    // Throws std::runtime_error when no pseudo-terminal can be made.
    ReaderSimulator();
    ~ReaderSimulator();
    ReaderSimulator(const ReaderSimulator &) = delete;
    ReaderSimulator &operator=(const ReaderSimulator &) = delete;

    // The slave side's device path, e.g. "/dev/pts/4".
    const std::string &path() const { return path_; }
    ReaderModel &model() { return model_; }

    // The reader goes away: the thread ends and the line hangs up, so the
    // host's reads and writes fail and the path no longer opens. The path is
    // not given to another pty before stop() or the destructor.
    void unplug();
    // Ends the thread within a few milliseconds and closes the pty. Idempotent.
    void stop();
    bool running() const { return thread_.joinable(); }
    // The line settings as the host left them (speed, size, parity, modes).
    termios lineSettings() const;

private:
    void run();
    void endThread();

    ReaderModel model_;
    std::string path_;
    int master_ = -1;
    int slave_ = -1; // kept open so the line stays up between host opens
    std::atomic<bool> stopRequested_{false};
    std::thread thread_;
};

} // namespace znt::test
