#include "render.hpp"

#include "escape.hpp"
#include "graphics"

#include <sched.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

using namespace genv;

namespace {

// Columns counted per batch. The kernel keeps its vector lanes busy across
// a whole batch, so a few columns at a time waste little at a batch's end,
// while the picture still appears column by column with no visible lag.
constexpr int BATCH_COLS = 8;
constexpr int BATCHES = (XX + BATCH_COLS - 1) / BATCH_COLS;

// The counts of one picture and which batches of columns are final. Batches
// are handed out from the left, one at a time, to whichever counting thread
// asks next; a batch is marked done after its counts are written, and the
// painting side reads only the counts of batches marked done.
struct picture_counts {
    std::array<double, XX> re;
    std::array<double, YY> im;
    std::array<std::uint8_t, XX * YY> count;
    // How many threads may take part; the others leave this picture alone.
    int threads = 0;
    std::atomic<int> next{0};
    std::array<std::atomic<int>, BATCHES> done{};

    void count_batches()
    {
        std::array<double, BATCH_COLS * YY> cr, ci;
        for (int b = next.fetch_add(1, std::memory_order_relaxed); b < BATCHES;
             b = next.fetch_add(1, std::memory_order_relaxed)) {
            const int x0 = b * BATCH_COLS;
            const int cols = XX - x0 < BATCH_COLS ? XX - x0 : BATCH_COLS;
            for (int k = 0; k < cols; ++k)
                for (int y = 0; y < YY; ++y) {
                    cr[k * YY + y] = re[x0 + k];
                    ci[k * YY + y] = im[y];
                }
            escape::counts(cr.data(), ci.data(), static_cast<std::size_t>(cols) * YY, count.data() + x0 * YY);
            done[b].store(1, std::memory_order_release);
            done[b].notify_one();
        }
    }

    // Blocks until column x is counted.
    void await_column(int x) const
    {
        const std::atomic<int>& d = done[x / BATCH_COLS];
        while (d.load(std::memory_order_acquire) == 0)
            d.wait(0, std::memory_order_acquire);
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
// pictures they sleep in the kernel and use no CPU.
//
// A picture is offered by raising `generation`; every thread wakes and, if
// the picture admits it, takes batches until none is left. `inside` counts
// the threads that may still touch the offered picture: once the painting
// side has withdrawn it and seen `inside` at zero, no thread reads it again.
// (A thread raises `inside` before it reads `job`, and the painting side
// clears `job` before it reads `inside`, both sequentially consistent, so
// one of the two always sees the other.)
class counting_pool {
public:
    ~counting_pool()
    {
        stop_.store(true);
        generation_.fetch_add(1);
        generation_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

    // Starts threads until there are n, or as many as could be started.
    int ensure(int n)
    {
        while (static_cast<int>(threads_.size()) < n) {
            try {
                const int index = static_cast<int>(threads_.size());
                threads_.emplace_back([this, index] { work(index); });
            } catch (const std::system_error&) {
                break;
            }
        }
        return static_cast<int>(threads_.size());
    }

    void offer(picture_counts& pc)
    {
        job_.store(&pc);
        generation_.fetch_add(1);
        generation_.notify_all();
    }

    // After the last column of the offered picture is painted.
    void withdraw()
    {
        job_.store(nullptr);
        for (int n = inside_.load(); n != 0; n = inside_.load())
            inside_.wait(n);
    }

private:
    void work(int index)
    {
        unsigned seen = 0;
        for (;;) {
            generation_.wait(seen);
            seen = generation_.load();
            if (stop_.load())
                return;
            inside_.fetch_add(1);
            picture_counts* pc = job_.load();
            if (pc != nullptr && index < pc->threads)
                pc->count_batches();
            if (inside_.fetch_sub(1) == 1)
                inside_.notify_all();
        }
    }

    std::vector<std::thread> threads_;
    std::atomic<unsigned> generation_{0};
    std::atomic<picture_counts*> job_{nullptr};
    std::atomic<int> inside_{0};
    std::atomic<bool> stop_{false};
};

std::atomic<int> g_threads{-1};

int threads_wanted()
{
    const int n = g_threads.load(std::memory_order_relaxed);
    if (n >= 0)
        return n;
    // The painting thread mostly waits for the display, so it takes no CPU
    // of its own from the count; one counting thread even on one CPU counts
    // in the time the painting thread waits for the display's round trips.
    static const int cpus = usable_cpus();
    return cpus > 1 ? cpus - 1 : 1;
}

}  // namespace

namespace render_tuning {
void set_counting_threads(int n) { g_threads.store(n < 0 ? -1 : n, std::memory_order_relaxed); }
int counting_threads() { return threads_wanted(); }
}  // namespace render_tuning

void mandelbrot(canvas& out, double tx1, double tx2, double ty1, double ty2)
{
    // c depends on the column for its real part and on the row for its
    // imaginary part alone, so each is formed once per picture; the values
    // are the same doubles a per-pixel computation would give.
    const auto counts = std::make_unique<picture_counts>();
    picture_counts& pc = *counts;
    for (int x = 0; x < XX; ++x)
        pc.re[x] = pixel_re(x, tx1, tx2);
    for (int y = 0; y < YY; ++y)
        pc.im[y] = pixel_im(y, ty1, ty2);

    // Presenting a column is a round trip to the display, in which the
    // painting thread only waits; the counting threads count the columns
    // ahead, the leftmost first. The picture, the order of the columns and
    // their presents are the same as when counting and painting take turns,
    // which is what happens if no thread can be started.
    static counting_pool pool;
    const int wanted = threads_wanted();
    pc.threads = wanted > 0 ? pool.ensure(wanted) : 0;
    if (pc.threads > 0)
        pool.offer(pc);
    else
        pc.count_batches();

    for (int x = 0; x < XX; ++x) {
        pc.await_column(x);
        const std::uint8_t* column = pc.count.data() + x * YY;
        for (int y = 0; y < YY; ++y) {
            const int t = grey_component(column[y]);
            out << move_to(x, y) << color(t, t, t) << dot;
        }
        out << refresh;
    }
    if (pc.threads > 0)
        pool.withdraw();
}

void mandelbrot(double tx1, double tx2, double ty1, double ty2)
{
    mandelbrot(gout, tx1, tx2, ty1, ty2);
}
