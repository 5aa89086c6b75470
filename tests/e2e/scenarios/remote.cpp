// A display at the far end of a slow link, as through ssh's X forwarding:
// the program reaches the driver's X server over a TCP port that holds each
// direction back (harness/link.hpp), so it sees a display that is not
// local and waits a round trip for every reply.
#include "link.hpp"
#include "presents.hpp"
#include "scenario.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

namespace e2e {

namespace {

// 5 ms each way: a 10 ms round trip, a short one as home links go.
constexpr auto one_way = std::chrono::milliseconds(5);


// The first picture, a zoom and Escape, each exact, over the link. Where
// each present waits for the X server (classic SDL 1.2), the library must
// present at the pace of the display there: the zoom's paint, 400 columns
// drawn one refresh each, comes in presents at least a frame apart, but for
// the last one, which shows what is left before the program reads on. A
// busy machine spreads presents out; it never brings them closer.
void over_a_slow_link()
{
    delayed_link link(local_x_socket(), one_way);
    session s(budget);
    start_and_await_first(s, {{"DISPLAY", link.name()}});
    const picture& first = expected(home_view);
    s.require_stays(first, "after the first picture over the link");
    // Over a network display the runtime's survey of outputs and modes
    // through RANDR is left out: a dozen round trips before the window.
    for (const auto& r : link.replies())
        if (r.opcode == 98 && r.name == "RANDR")
            fail("over the link, the program asked the X server about RANDR (", r.at_ms, " ms in)");
    const std::string record = s.presents_record();
    present_reader before(record);
    before.update();
    const view v = zoom_and_check(s, home_view, {260, 110}, first, nullptr, "a zoom over the link was awaited",
                                  "after a zoom over the link");
    present_reader after(record);
    after.update();
    if (!record.empty() && opt.runtime == "classic") {
        const auto& t = after.times();
        const std::size_t from = before.presents(), to = after.presents();
        if (to - from < 2)
            fail("the zoom's paint over the link came in ", to - from, " presents: it was never seen under way");
        // The frame is 1/60 s; a millisecond is left for the clocks' reading.
        for (std::size_t i = from + 1; i + 1 < to; ++i)
            if (t[i] - t[i - 1] < 1.0 / 60 - 0.001)
                fail("over the link, present ", i - from + 1, " of the zoom's ", to - from, " came ",
                     1e3 * (t[i] - t[i - 1]), " ms after the one before, sooner than a display frame");
    }
    s.end_with(ender::escape);
    s.expect_exit(0, &expected(v), "Escape over the link");
}

}  // namespace

void add_remote_scenarios(scenario_list& list)
{
    const std::map<std::string, std::string> x_only{{"wayland", "the link carries the X protocol"},
                                                    {"gnome", "the link carries the X protocol"},
                                                    {"kde", "the link carries the X protocol"}};
    list.push_back({"over_a_slow_link", over_a_slow_link, x_only});
}

}  // namespace e2e
