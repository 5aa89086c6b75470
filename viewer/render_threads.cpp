#include "render_threads.hpp"

#include "render_batches.hpp"
#include "render_tuning.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <bit>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace render_detail {

namespace {

// Set by tests: a counting thread that has taken a batch waits before it
// counts it, as one the system gives no CPU time would.
std::atomic<bool> g_hold{false};

void wait_while_held()
{
    while (g_hold.load(std::memory_order_acquire))
        g_hold.wait(true, std::memory_order_acquire);
}

// The CPUs this process may run on.
int usable_cpus()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

// Threads that count for every picture, started with the first picture that
// needs them and kept until the program ends: starting a dozen threads for
// each picture would cost more than some pictures take to count. Between
// pictures they sleep in the kernel and use no CPU.
//
// A picture is offered to the first `threads` of them: each gets a share in
// it and, if the picture admits it, counts batches until none is left. The
// picture lives until its last share is dropped, so the painting side never
// waits for a thread that woke late.
//
// Waking is passed down a tree: the painting thread wakes only the first
// thread, and a thread that is awake wakes the two below it. Waking a dozen
// sleeping threads at once costs the waker far more than a dozen single
// wakes where CPUs are virtual (measured 0.4 to 0.6 ms, up to 3.5 ms,
// against 10 us for one), and the painting thread has a present due every
// few microseconds on a fast display.
//
// A thread wakes the ones below only when the painting has had to count a
// column itself (picture_counts::misses), one level of the tree more for
// every such column: where a present is a round trip to a display server
// (hundreds of microseconds under X) one thread counts a whole picture long
// before it is painted, and every thread more that runs beside the
// presents only takes CPU time from the painting thread and the server that
// answer them; where presents are nearly free the painting catches up with
// the first thread at once, and the whole tree is awake within a few
// columns. Between pictures every thread sleeps in the kernel: a thread
// that napped in timed sleeps to be found without a wake made tens of
// thousands of sleeps a picture path beside the presents.
class counting_pool {
public:
    ~counting_pool()
    {
        stop_.store(true);
        for (slot& s : slots_)
            wake(s);
        for (std::thread& t : threads_)
            t.join();
    }

    // Starts threads until there are n; how many of them there are, at most
    // n (fewer if no more could be started).
    int ensure(int n)
    {
        while (static_cast<int>(threads_.size()) < n) {
            try {
                if (slots_.size() == threads_.size()) {
                    const std::size_t k = slots_.size();
                    slot& made = slots_.emplace_back();
                    made.index = static_cast<int>(k);
                    // Known to its parent only once it is complete.
                    if (k > 0)
                        slots_[(k - 1) / 2].below[(k - 1) % 2].store(&made, std::memory_order_release);
                }
                slot* mine = &slots_.back();
                threads_.emplace_back([this, mine] { work(*mine); });
            } catch (const std::system_error&) {
                break;
            }
        }
        const int have = static_cast<int>(threads_.size());
        return have < n ? have : n;
    }

    void offer(const std::shared_ptr<picture_counts>& pc)
    {
        offered_threads_.store(pc->threads, std::memory_order_relaxed);
        offers_.fetch_add(1, std::memory_order_relaxed);
        for (int k = 0; k < pc->threads; ++k) {
            const std::lock_guard<std::mutex> lock(slots_[k].mutex);
            slots_[k].job = pc;
        }
        wake(slots_[0]);
    }

    void withdraw(int threads)
    {
        for (int k = 0; k < threads; ++k) {
            const std::lock_guard<std::mutex> lock(slots_[k].mutex);
            slots_[k].job.reset();
        }
    }

    // How many of the threads the last picture was offered to have woken
    // for it.
    int awake() const
    {
        const unsigned now = offers_.load();
        const int n = offered_threads_.load();
        int woke = 0;
        for (int k = 0; k < n; ++k)
            woke += slots_[k].answered.load() == now ? 1 : 0;
        return woke;
    }

private:
    // Each thread's share in the picture offered to it, behind a lock that
    // only it and the painting side take, and the word it sleeps on.
    struct slot {
        std::mutex mutex;
        std::shared_ptr<picture_counts> job;
        std::atomic<unsigned> wakes{0};
        int index = 0;
        // The two threads this one wakes, once they exist.
        std::array<std::atomic<slot*>, 2> below{};
        // The offer this thread last woke for (tests).
        std::atomic<unsigned> answered{0};
    };

    // No system call while the thread is not asleep in wait(): libstdc++
    // counts who waits on the word and notifies only then.
    static void wake(slot& s)
    {
        s.wakes.fetch_add(1, std::memory_order_release);
        s.wakes.notify_one();
    }

    void work(slot& mine)
    {
        // Counting ahead only pays while it takes nobody's time: the
        // painting thread and the display server (and a software
        // renderer's threads) answer each present, and a counting thread
        // that holds their CPU for a time slice delays every present
        // behind it. So counting threads run at the lowest priority and
        // give way at once to whoever wakes; the painting thread counts a
        // column itself when they are held back. Not SCHED_IDLE, which
        // would leave them almost no time on a busy machine: one put aside
        // in the moment it holds a lock (its slot's, or the allocator's
        // when it frees the last picture) would stall the painting thread
        // for as long.
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
        round_doubles_in_this_thread();
        // The depth of this thread in the tree: the painting has to have
        // counted more columns than that for it to wake the ones below.
        const int level = std::bit_width(static_cast<unsigned>(mine.index) + 1u) - 1;
        unsigned seen = 0;
        for (;;) {
            mine.wakes.wait(seen, std::memory_order_acquire);
            seen = mine.wakes.load(std::memory_order_acquire);
            if (stop_.load())
                return;
            mine.answered.store(offers_.load(std::memory_order_relaxed));
            std::shared_ptr<picture_counts> pc;
            {
                const std::lock_guard<std::mutex> lock(mine.mutex);
                pc = std::move(mine.job);
            }
            if (pc == nullptr)
                continue;
            bool passed = false;
            const auto pass_on = [&] {
                if (passed || pc->misses.load(std::memory_order_relaxed) <= level)
                    return;
                passed = true;
                const int offered = offered_threads_.load(std::memory_order_relaxed);
                for (std::atomic<slot*>& b : mine.below) {
                    slot* s = b.load(std::memory_order_acquire);
                    if (s != nullptr && s->index < offered)
                        wake(*s);
                }
            };
            pass_on();
            for (int b = pc->take_batch(); b >= 0; b = pc->take_batch()) {
                // Before counting, which a held thread does not get to.
                pass_on();
                wait_while_held();
                pc->count_batch(b);
            }
            // And once nothing is left to take: a thread the system gave no
            // time until the painting had counted the rest still owes the
            // ones below the wake those columns call for.
            pass_on();
        }
    }

    std::vector<std::thread> threads_;
    std::deque<slot> slots_;  // never moved once made: each thread keeps its own
    std::atomic<int> offered_threads_{0};
    std::atomic<unsigned> offers_{0};
    std::atomic<bool> stop_{false};
};

counting_pool& pool()
{
    static counting_pool p;
    return p;
}

std::atomic<int> g_threads{-1};

int threads_wanted()
{
    const int n = g_threads.load(std::memory_order_relaxed);
    if (n >= 0)
        return n;
    // A counting thread for every CPU but the painting thread's; on one CPU
    // still one, which counts while the painting thread waits for the
    // display's round trips.
    static const int cpus = usable_cpus();
    return cpus > 1 ? cpus - 1 : 1;
}

}  // namespace

int offer_to_counting_threads(const std::shared_ptr<picture_counts>& pc)
{
    const int wanted = threads_wanted();
    pc->threads = wanted > 0 ? pool().ensure(wanted) : 0;
    if (pc->threads > 0)
        pool().offer(pc);
    return pc->threads;
}

void withdraw_from_counting_threads(int threads) { pool().withdraw(threads); }

}  // namespace render_detail

namespace render_tuning {
void set_counting_threads(int n) { render_detail::g_threads.store(n < 0 ? -1 : n, std::memory_order_relaxed); }
int counting_threads() { return render_detail::threads_wanted(); }
int counting_threads_awake() { return render_detail::pool().awake(); }
void hold_counting_threads(bool hold)
{
    render_detail::g_hold.store(hold, std::memory_order_release);
    if (!hold)
        render_detail::g_hold.notify_all();
}
}  // namespace render_tuning
