// The renderer, painting into the window on SDL's dummy video driver:
// every picture must be the reference's, pixel by pixel, however many
// threads count it, whatever it copies from the picture before, and when
// its counting threads get no time.
#include "escape.hpp"
#include "graphics"
#include "komplex.hpp"
#include "render.hpp"
#include "render_tuning.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace genv;

namespace {

// How many pixels of the window differ from the reference picture of a view.
int pixels_unlike_reference(const view& v)
{
    int wrong = 0;
    for (int x = 0; x < XX; ++x)
        for (int y = 0; y < YY; ++y) {
            const int n = escape_count(pixel_re(x, v.tx1, v.tx2), pixel_im(y, v.ty1, v.ty2));
            wrong += gout.pixel(x, y) != grey_pixel(n);
        }
    return wrong;
}

class Render : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gout.open(XX, YY)) << last_error(); }
};

TEST_F(Render, MandelbrotPaintsEveryPixelOfTheView)
{
    // Whatever path counts, the picture is the reference's, pixel by pixel,
    // and every pixel is written (no pixel of any picture is black).
    const view views[] = {{0, 400, 0, 300}, {-100, 100, -75, 75}, {150, 150, 112.5, 112.5}};
    for (auto path : {escape::path::fast, escape::path::scalar}) {
        escape::set_path(path);
        for (const auto& v : views) {
            mandelbrot(v.tx1, v.tx2, v.ty1, v.ty2);
            const int wrong = pixels_unlike_reference(v);
            EXPECT_EQ(wrong, 0) << "view " << v.tx1 << ".." << v.tx2 << " x " << v.ty1 << ".." << v.ty2;
        }
    }
}

TEST_F(Render, MandelbrotPaintsTheSamePictureOnAnyNumberOfCountingThreads)
{
    // By turns on the painting thread, one thread ahead, a few, more than
    // the batches of a column band, and the default: the reference's
    // picture every time, and a picture after one with more threads too.
    const view views[] = {{0, 400, 0, 300}, {125.445, 125.836, 159.775, 159.995}};
    escape::set_path(escape::path::fast);
    for (int threads : {0, 1, 3, 64, 2, -1}) {
        render_tuning::set_counting_threads(threads);
        for (const auto& v : views) {
            mandelbrot(v.tx1, v.tx2, v.ty1, v.ty2);
            const int wrong = pixels_unlike_reference(v);
            EXPECT_EQ(wrong, 0) << threads << " threads, view " << v.tx1 << ".." << v.tx2;
        }
    }
    render_tuning::set_counting_threads(-1);
}

TEST_F(Render, MandelbrotCopiesOnlyTheCountsOfTheSamePoints)
{
    // Presses zoom as the viewer's do, so that a picture samples many of
    // the doubles the one before sampled and copies their counts. Every
    // picture must still be the reference's, also when the picture before
    // was painted while the counting threads were held back (the painting
    // thread's own columns are what is kept then), and the copying must
    // really happen on these paths.
    struct press {
        double x, y;
    };
    const std::vector<press> presses = {{200, 150}, {337, 69}, {1, 298}, {399, 0}, {123, 45}, {200, 150}};
    escape::set_path(escape::path::fast);
    for (int threads : {0, 3, -1}) {
        for (bool held : {false, true}) {
            render_tuning::set_counting_threads(threads);
            render_tuning::forget_last_picture();
            view v = first_view;
            mandelbrot(v.tx1, v.tx2, v.ty1, v.ty2);
            EXPECT_EQ(render_tuning::copied_from_last(), 0);
            int copied = 0;
            for (const press& p : presses) {
                v = zoomed(v, p.x, p.y);
                render_tuning::hold_counting_threads(held);
                std::thread release;
                if (held)
                    release = std::thread([] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        render_tuning::hold_counting_threads(false);
                    });
                mandelbrot(v.tx1, v.tx2, v.ty1, v.ty2);
                if (release.joinable())
                    release.join();
                copied += render_tuning::copied_from_last();
                EXPECT_EQ(pixels_unlike_reference(v), 0)
                    << threads << " threads" << (held ? ", held" : "") << ", press at " << p.x << "," << p.y;
            }
            EXPECT_GT(copied, XX * YY / 2) << threads << " threads";
            // The same view again takes every count from the last picture.
            mandelbrot(v.tx1, v.tx2, v.ty1, v.ty2);
            EXPECT_EQ(render_tuning::copied_from_last(), XX * YY);
            EXPECT_EQ(pixels_unlike_reference(v), 0);
        }
    }
    render_tuning::hold_counting_threads(false);
    render_tuning::set_counting_threads(-1);
}

// A canvas on a slow display: every present takes a while, as a round
// trip to a busy display server does. The counting threads are let go at
// the picture's 100th present, so the painting has counted the columns
// before it itself, however soon or late the threads woke; and the last
// present waits (up to a deadline) until `awake` counting threads have
// woken for the picture, so that threads the system gives little time, at
// the lowest priority on a busy machine, still find it on offer when they
// get to run.
struct slow_canvas : canvas {
    slow_canvas() : canvas(XX, YY) {}
    int awake = 0;
    int presents = 0;
    std::chrono::steady_clock::time_point deadline;
    void refresh() override
    {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++presents;
        if (presents % XX == 100)
            render_tuning::hold_counting_threads(false);
        if (presents % XX != 0)
            return;
        while (render_tuning::counting_threads_awake() < awake && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST_F(Render, MandelbrotWakesEveryCountingThreadWhileThePaintingCountsItself)
{
    // The painting thread wakes one counting thread, and the wake is passed
    // on from thread to thread, a level more for every column the painting
    // had to count itself; a link that passed nothing on would still leave
    // the pictures exact, only counted by fewer threads. Here the threads
    // are held for the first quarter of the paint, so the painting counts
    // the columns of that quarter itself. Sizes that end the passing on a
    // full and on a half-filled level, then fewer than the threads already
    // started.
    slow_canvas slow;
    slow.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int threads : {7, 12, 2, 1}) {
        render_tuning::set_counting_threads(threads);
        render_tuning::hold_counting_threads(true);
        slow.awake = threads;
        mandelbrot(slow, 0, 400, 0, 300);
        render_tuning::hold_counting_threads(false);
        EXPECT_EQ(render_tuning::counting_threads_awake(), threads) << threads << " threads";
    }
    render_tuning::set_counting_threads(-1);
}

TEST_F(Render, MandelbrotGoesOnWhenTheCountingThreadsGetNoTime)
{
    // Counting threads run at the lowest priority, so a busy machine can
    // hold them back for as long as it stays busy; each picture must
    // still be painted, and exactly, without them. A paint
    // that waited for them would not end while they are held: a watchdog
    // gives it far longer than any paint takes, then lets them go.
    const view views[] = {{0, 400, 0, 300}, {125.445, 125.836, 159.775, 159.995}};
    escape::set_path(escape::path::fast);
    render_tuning::set_counting_threads(3);
    for (const auto& v : views) {
        render_tuning::hold_counting_threads(true);
        std::promise<void> painted;
        std::atomic<bool> let_go{false};
        std::thread watchdog([&let_go, ended = painted.get_future()] {
            if (ended.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
                let_go = true;
                render_tuning::hold_counting_threads(false);
            }
        });
        mandelbrot(v.tx1, v.tx2, v.ty1, v.ty2);
        painted.set_value();
        watchdog.join();
        EXPECT_FALSE(let_go) << "the paint waited for a counting thread held back, view " << v.tx1 << ".." << v.tx2;
        EXPECT_EQ(pixels_unlike_reference(v), 0) << "view " << v.tx1 << ".." << v.tx2;
    }
    render_tuning::hold_counting_threads(false);
    render_tuning::set_counting_threads(-1);
}

}  // namespace
