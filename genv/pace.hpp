// The pace of presents: whether what a refresh drew goes on screen now or
// waits for the next refresh that is due. Times in milliseconds on any
// steady clock; nothing here reads one, so that it can be judged on made-up
// times.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

namespace genv {

class present_pace {
public:
    // A frame of a 60 Hz display: what the eye can tell apart.
    static constexpr double frame_ms = 1000.0 / 60.0;
    // A present that takes this long waited for the display at the other
    // end of a link (a local X server answers in tens of microseconds, a
    // link across a room in half a millisecond).
    static constexpr double slow_ms = 3.0;
    // How many presents in a row must all have been slow: a present that a
    // busy machine delays now and then is no slow link.
    static constexpr std::size_t judged = 6;

    // Whether a present asked for at `now` is to be made now. Always, but
    // on a slow link: there it waits for a frame after the last present
    // reached the screen, or for as long as that present took if longer, so
    // that presenting never takes more than half of a paint's time.
    bool due(double now) const { return !slow() || now - last_end_ >= std::max(frame_ms, last_cost_); }

    // A present was made, from `start` to `end`.
    void presented(double start, double end)
    {
        last_cost_ = end - start;
        last_end_ = end;
        costs_[next_] = last_cost_;
        next_ = (next_ + 1) % judged;
        seen_ = std::min(seen_ + 1, judged);
    }

    // Whether the last few presents all waited for a far display.
    bool slow() const
    {
        return seen_ == judged && *std::min_element(costs_.begin(), costs_.end()) >= slow_ms;
    }

private:
    std::array<double, judged> costs_{};
    std::size_t next_ = 0, seen_ = 0;
    double last_end_ = 0, last_cost_ = 0;
};

}  // namespace genv
