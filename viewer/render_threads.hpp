// The threads that count a picture's columns ahead of the painting side:
// started once, offered every picture, asleep in between. They only take
// batches through picture_counts; the painting never waits for them.
#pragma once

#include <memory>

namespace render_detail {

struct picture_counts;

// Offers the picture to as many counting threads as it asks for (see
// render_tuning::set_counting_threads), starting them first where they are
// not running yet, and sets and returns pc->threads, how many take part: 0
// where none is wanted or none could start.
int offer_to_counting_threads(const std::shared_ptr<picture_counts>& pc);

// After the last column of the offered picture is painted: a thread that
// has not woken for it yet finds nothing to do.
void withdraw_from_counting_threads(int threads);

}  // namespace render_detail
