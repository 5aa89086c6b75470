// What the program presented, present by present, as the recorder
// preloaded into it (tests/e2e/presents.cpp) wrote it down: the program's
// own account of its paints, whatever the runtime let reach the screen.
#pragma once

#include "pictures.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// A picture by its columns: one key each, as the recorder takes them.
using column_keys = std::vector<std::uint64_t>;

column_keys keys_of(const picture& p);

// The record read as it grows: what the program has presented so far.
class present_reader {
public:
    explicit present_reader(std::string path);
    // Reads what has been added since; false when nothing has.
    bool update();
    const column_keys& state() const { return state_; }
    std::size_t presents() const { return presents_; }
    // When the program asked for each present, in seconds on the steady
    // clock (CLOCK_MONOTONIC), in order.
    const std::vector<double>& times() const { return times_; }

private:
    std::string path_;
    std::size_t offset_ = 0, presents_ = 0;
    column_keys state_;
    std::vector<double> times_;
};

// The stop the recorder makes on the driver's request (presents_format.hpp),
// over a file of the session's own that the program maps too.
class stop_control {
public:
    stop_control() = default;
    explicit stop_control(const std::string& path);
    ~stop_control();
    stop_control(const stop_control&) = delete;
    stop_control& operator=(const stop_control&) = delete;

    // Asks for a stop at the first present that leaves column a as `next`
    // has it and column b not yet.
    void arm(int a, int b, const column_keys& next);
    // Withdraws the request; false when the program took it first.
    bool disarm();
    bool armed() const;

private:
    void* map_ = nullptr;
};

// Follows the program's presents through a story of paints, as paint_model
// follows captures of the screen: `story` is the picture the story starts
// from (null: whatever the window held) and the pictures its paints must
// show, in order; `also` another picture the first paint may leave in
// place. The presents up to the one that completes the starting picture are
// the story's past and are passed over. From there every present must
// leave what a left-to-right paint of the story shows, never going back,
// and the last present must complete the story's last picture. Fails with
// what the program presented otherwise; returns a summary for the log.
std::string judge_presents(const std::string& record, const std::vector<const picture*>& story,
                           const picture* also, const char* after);

}  // namespace e2e
