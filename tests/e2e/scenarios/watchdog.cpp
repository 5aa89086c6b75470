// The driver's last guard, checked: a scenario stuck past its hang guard, in
// a wait that guard does not reach, must end the run with the stacks of the
// driver and of the program. Run only when named (e2e_watchdog).
#include "scenario.hpp"

namespace e2e {

namespace {

void watchdog_ends_a_stuck_scenario()
{
    session s(budget);
    s.launch();
    // The guard runs out now, and the scenario waits on for ever.
    watchdog::guard_until(steady::now());
    for (;;)
        pause_for(1);
}

}  // namespace

void add_watchdog_scenarios(scenario_list& list)
{
    list.push_back({"watchdog_ends_a_stuck_scenario", watchdog_ends_a_stuck_scenario});
}

}  // namespace e2e
