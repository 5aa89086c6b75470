#include "render.hpp"

#include "escape.hpp"
#include "graphics"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

using namespace genv;

namespace {

// Columns are counted in batches handed out from the left. The kernel keeps
// its vector lanes busy across a whole batch, so a batch of a few columns
// wastes little at its end; but the painting side needs the first columns
// of a picture at once, before any counting thread has woken, and waits
// for a batch as long as the batch takes to count. So the batches at the
// left edge are single columns, and they grow to BATCH_COLS further right,
// where the counting has had time to get ahead.
constexpr int BATCH_COLS = 8;

struct batch_table {
    int count = 0;
    std::array<int, XX + 1> first{};   // first column of each batch; first[count] == XX
    std::array<int, XX> of_column{};  // the batch each column belongs to
};

constexpr batch_table make_batches()
{
    batch_table t;
    for (int x = 0; x < XX; ++t.count) {
        const int end = std::min(x + std::clamp(x / 8, 1, BATCH_COLS), XX);
        t.first[static_cast<std::size_t>(t.count)] = x;
        for (; x < end; ++x)
            t.of_column[static_cast<std::size_t>(x)] = t.count;
    }
    t.first[static_cast<std::size_t>(t.count)] = XX;
    return t;
}

constexpr batch_table batches = make_batches();
constexpr int BATCHES = batches.count;

// The painting side, finding a batch that another thread is counting,
// polls for up to SPINS pauses (some microseconds: a column's present on a
// fast display, a fraction of a batch's count) before it counts the column
// itself. This happens only while a picture is under way.
inline void pause_briefly()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
constexpr int SPINS = 1000;

// Set by tests: a counting thread that has taken a batch waits before it
// counts it, as one the system gives no CPU time would.
std::atomic<bool> g_hold{false};

void wait_while_held()
{
    while (g_hold.load(std::memory_order_acquire))
        g_hold.wait(true, std::memory_order_acquire);
}

// The counts of a picture as it was painted, kept for the next one. A
// press zooms in two times around a pixel, and konv's steps are halved
// exactly then, so the new view often samples the very same doubles as
// the old one at every other column and row (a quarter of the picture on
// a path into the set; around a sixth on presses anywhere); the counts of
// those points are copied instead of counted again. Whether two points are
// the same is decided by their bits, never assumed, so any view works
// and a copied count is the count.
struct painted_picture {
    std::array<double, XX> re;
    std::array<double, YY> im;
    std::array<std::uint8_t, XX * YY> count;
};

// For each value of `now`, the index of a value of `then` with the very
// same bits, or -1. Both must run from low to high, as the columns and rows
// of a view do; otherwise (a view given right to left, a NaN) nothing is
// taken to match. Returns how many matched.
template <std::size_t N>
int match_samples(const std::array<double, N>& now, const std::array<double, N>& then,
                  std::array<std::int16_t, N>& from)
{
    from.fill(-1);
    for (std::size_t k = 1; k < N; ++k)
        if (!(now[k - 1] <= now[k]) || !(then[k - 1] <= then[k]))
            return 0;
    int matched = 0;
    std::size_t j = 0;
    for (std::size_t k = 0; k < N; ++k) {
        while (j < N && then[j] < now[k])
            ++j;
        // Equal values may differ in the sign of a zero.
        for (std::size_t i = j; i < N && then[i] == now[k]; ++i)
            if (std::bit_cast<std::uint64_t>(then[i]) == std::bit_cast<std::uint64_t>(now[k])) {
                from[k] = static_cast<std::int16_t>(i);
                ++matched;
                break;
            }
    }
    return matched;
}

// The counts of one picture and which batches of columns are final. Batches
// are handed out from the left, one at a time, to whichever thread asks
// next; a batch is marked done after its counts are written, and the
// painting side reads only the counts of batches marked done.
struct picture_counts {
    std::array<double, XX> re;
    std::array<double, YY> im;
    std::array<std::uint8_t, XX * YY> count;
    // How many counting threads may take part; the others leave it alone.
    int threads = 0;
    std::atomic<int> next{0};
    // The painting side's alone: the last batch it stopped polling for.
    int given_up = -1;
    std::array<std::atomic<int>, BATCHES> done{};

    // The picture before, and which of its columns and rows sample the
    // same doubles as each of this one's (-1: none); see painted_picture.
    std::shared_ptr<const painted_picture> before;
    std::array<std::int16_t, XX> col_before;
    std::array<std::int16_t, YY> row_before;

    // The counts of columns x0 .. x0 + cols - 1 into dst, a column of YY
    // after another: those the picture before has, copied; the others
    // counted in one call, so that the kernel's lanes stay busy across
    // the columns.
    void count_columns(int x0, int cols, std::uint8_t* dst) const
    {
        std::array<double, BATCH_COLS * YY> cr, ci;
        std::array<std::uint8_t, BATCH_COLS * YY> got;
        std::array<std::int16_t, BATCH_COLS * YY> to;
        std::size_t n = 0;
        bool copied = false;
        for (int k = 0; k < cols; ++k) {
            const int from = col_before[static_cast<std::size_t>(x0 + k)];
            for (int y = 0; y < YY; ++y) {
                const int row = row_before[static_cast<std::size_t>(y)];
                if (from >= 0 && row >= 0) {
                    dst[k * YY + y] = before->count[static_cast<std::size_t>(from * YY + row)];
                    copied = true;
                } else {
                    cr[n] = re[static_cast<std::size_t>(x0 + k)];
                    ci[n] = im[static_cast<std::size_t>(y)];
                    to[n] = static_cast<std::int16_t>(k * YY + y);
                    ++n;
                }
            }
        }
        if (!copied) {
            escape::counts(cr.data(), ci.data(), n, dst);
            return;
        }
        escape::counts(cr.data(), ci.data(), n, got.data());
        for (std::size_t i = 0; i < n; ++i)
            dst[to[i]] = got[i];
    }

    void count_batch(int b)
    {
        const int x0 = batches.first[static_cast<std::size_t>(b)];
        const int cols = batches.first[static_cast<std::size_t>(b) + 1] - x0;
        count_columns(x0, cols, count.data() + x0 * YY);
        done[static_cast<std::size_t>(b)].store(1, std::memory_order_release);
    }

    void count_batches()
    {
        for (int b = next.fetch_add(1, std::memory_order_relaxed); b < BATCHES;
             b = next.fetch_add(1, std::memory_order_relaxed)) {
            wait_while_held();
            count_batch(b);
        }
    }

    // The counts of column x: the shared ones once its batch is done.
    // While the batch is not taken, the caller counts the next batch itself
    // (one at or left of it, so never one that is not needed first); once
    // it is taken, the caller polls briefly and then counts the column
    // itself into `own`. It never sleeps on a counting thread: those run
    // at the lowest priority, and may be held back for as long as the
    // machine is busy. The counts are the same either way. With no
    // counting thread this is counting and painting by turns.
    const std::uint8_t* column(int x, std::array<std::uint8_t, YY>& own)
    {
        const int b = batches.of_column[static_cast<std::size_t>(x)];
        const std::atomic<int>& d = done[static_cast<std::size_t>(b)];
        const std::uint8_t* shared = count.data() + x * YY;
        if (d.load(std::memory_order_acquire) != 0)
            return shared;
        for (int n = next.load(std::memory_order_relaxed); n <= b;) {
            if (next.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) {
                count_batch(n);
                n = next.load(std::memory_order_relaxed);
            }
        }
        // A batch not done after one poll is held by a thread the system
        // is not running: its other columns are counted without polling.
        for (int k = 0; b != given_up && k < SPINS; ++k) {
            if (d.load(std::memory_order_acquire) != 0)
                return shared;
            pause_briefly();
        }
        given_up = b;
        count_columns(x, 1, own.data());
        return own.data();
    }
};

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
// pictures they sleep in the kernel and use no CPU (the first of them only
// after a short while, see below).
//
// A picture is offered to the first `threads` of them: each gets a share in
// it and, if the picture admits it, counts batches until none is left. The
// picture lives until its last share is dropped, so the painting side never
// waits for a thread that woke late.
//
// Waking is passed down a tree: the painting thread wakes only the first
// thread, and every thread that wakes first wakes the two below it. Waking
// a dozen sleeping threads at once costs the waker far more than a dozen
// single wakes where CPUs are virtual (measured 0.4 to 0.6 ms, up to 3.5 ms,
// against 10 us for one), and the painting thread has a present due every
// few microseconds on a fast display; the other threads join a little later,
// while the painting thread counts the leftmost columns itself.
//
// Even one wake can cost the waker half a millisecond on a busy host. So
// the first thread does not go to sleep while a picture is being painted,
// nor for LINGER after one: it naps in short timed sleeps and looks for
// the next offer, which then reaches it without a wake. Pictures that
// follow each other (presses queued during a paint) are all offered that
// way; a picture asked for later, after the viewer has waited for input,
// pays for one wake.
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
        painting_.store(true, std::memory_order_relaxed);
        offered_threads_.store(pc->threads, std::memory_order_relaxed);
        offers_.fetch_add(1, std::memory_order_relaxed);
        for (int k = 0; k < pc->threads; ++k) {
            const std::lock_guard<std::mutex> lock(slots_[k].mutex);
            slots_[k].job = pc;
        }
        wake(slots_[0]);
    }

    // After the last column of the offered picture is painted: a thread that
    // has not woken yet finds nothing to do.
    void withdraw(int threads)
    {
        for (int k = 0; k < threads; ++k) {
            const std::lock_guard<std::mutex> lock(slots_[k].mutex);
            slots_[k].job.reset();
        }
        ended_.store(clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        painting_.store(false, std::memory_order_relaxed);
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

    using clock = std::chrono::steady_clock;
    static constexpr clock::duration LINGER = std::chrono::milliseconds(20);
    static constexpr auto NAP = std::chrono::microseconds(100);

    // The first thread's wait for an offer after `seen`: timed naps while
    // pictures are being painted or one ended less than LINGER ago, then
    // asleep until woken.
    void await_offer(const slot& mine, unsigned seen)
    {
        if (mine.index == 0) {
            while (mine.wakes.load(std::memory_order_acquire) == seen && !stop_.load(std::memory_order_relaxed)) {
                const clock::rep ended = ended_.load(std::memory_order_relaxed);
                if (!painting_.load(std::memory_order_relaxed) &&
                    clock::now().time_since_epoch().count() - ended > LINGER.count())
                    break;
                std::this_thread::sleep_for(NAP);
            }
        }
        mine.wakes.wait(seen, std::memory_order_acquire);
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
        unsigned seen = 0;
        for (;;) {
            await_offer(mine, seen);
            seen = mine.wakes.load(std::memory_order_acquire);
            if (stop_.load())
                return;
            // Passed on before counting, whether or not this thread still
            // finds a picture: the offer is what the ones below answer.
            const int offered = offered_threads_.load(std::memory_order_relaxed);
            for (std::atomic<slot*>& b : mine.below) {
                slot* s = b.load(std::memory_order_acquire);
                if (s != nullptr && s->index < offered)
                    wake(*s);
            }
            mine.answered.store(offers_.load(std::memory_order_relaxed));
            std::shared_ptr<picture_counts> pc;
            {
                const std::lock_guard<std::mutex> lock(mine.mutex);
                pc = std::move(mine.job);
            }
            if (pc != nullptr)
                pc->count_batches();
        }
    }

    std::vector<std::thread> threads_;
    std::deque<slot> slots_;  // never moved once made: each thread keeps its own
    std::atomic<int> offered_threads_{0};
    std::atomic<unsigned> offers_{0};
    // Whether a picture is on offer, and when the last one was withdrawn.
    std::atomic<bool> painting_{false};
    std::atomic<clock::rep> ended_{0};
    std::atomic<bool> stop_{false};
};

counting_pool& pool()
{
    static counting_pool p;
    return p;
}

std::atomic<int> g_threads{-1};

// The last picture painted, for the next one to copy from; the painting
// side's alone, behind a lock in case two threads paint.
std::mutex g_last_mutex;
std::shared_ptr<const painted_picture> g_last;
std::atomic<int> g_copied{0};

std::shared_ptr<const painted_picture> last_picture()
{
    const std::lock_guard<std::mutex> lock(g_last_mutex);
    return g_last;
}

void keep_as_last(std::shared_ptr<const painted_picture> p)
{
    const std::lock_guard<std::mutex> lock(g_last_mutex);
    g_last = std::move(p);
}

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

namespace render_tuning {
void set_counting_threads(int n) { g_threads.store(n < 0 ? -1 : n, std::memory_order_relaxed); }
int counting_threads() { return threads_wanted(); }
int counting_threads_awake() { return pool().awake(); }
void forget_last_picture() { keep_as_last(nullptr); }
int copied_from_last() { return g_copied.load(std::memory_order_relaxed); }
void hold_counting_threads(bool hold)
{
    g_hold.store(hold, std::memory_order_release);
    if (!hold)
        g_hold.notify_all();
}
}  // namespace render_tuning

void mandelbrot(canvas& out, double tx1, double tx2, double ty1, double ty2)
{
    // c depends on the column for its real part and on the row for its
    // imaginary part alone, so each is formed once per picture; the values
    // are the same doubles a per-pixel computation would give.
    const auto counts = std::make_shared<picture_counts>();
    picture_counts& pc = *counts;
    for (int x = 0; x < XX; ++x)
        pc.re[x] = pixel_re(x, tx1, tx2);
    for (int y = 0; y < YY; ++y)
        pc.im[y] = pixel_im(y, ty1, ty2);
    pc.before = last_picture();
    pc.col_before.fill(-1);
    pc.row_before.fill(-1);
    int copied = 0;
    if (pc.before != nullptr) {
        copied = match_samples(pc.re, pc.before->re, pc.col_before);
        if (copied > 0)
            copied *= match_samples(pc.im, pc.before->im, pc.row_before);
        if (copied == 0)
            pc.before.reset();
    }
    g_copied.store(copied, std::memory_order_relaxed);
    const auto painted = std::make_shared<painted_picture>();
    painted->re = pc.re;
    painted->im = pc.im;

    // Presenting a column is a round trip to the display, or on a display
    // whose presents are nearly free less time than counting it; the
    // counting threads count the columns ahead, the leftmost first. The
    // picture, the order of the columns and their presents are the same as
    // when counting and painting take turns, which is what happens if no
    // thread can be started.
    const int wanted = threads_wanted();
    pc.threads = wanted > 0 ? pool().ensure(wanted) : 0;
    if (pc.threads > 0)
        pool().offer(counts);

    std::array<std::uint8_t, YY> own;
    for (int x = 0; x < XX; ++x) {
        const std::uint8_t* column = pc.column(x, own);
        std::copy_n(column, YY, painted->count.data() + x * YY);
        for (int y = 0; y < YY; ++y) {
            const int t = grey_component(column[y]);
            out << move_to(x, y) << color(t, t, t) << dot;
        }
        out << refresh;
    }
    if (pc.threads > 0)
        pool().withdraw(pc.threads);
    keep_as_last(painted);
}

void mandelbrot(double tx1, double tx2, double ty1, double ty2)
{
    mandelbrot(gout, tx1, tx2, ty1, ty2);
}
