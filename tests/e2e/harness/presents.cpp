/*
 * Reads the record of presents, in which each entry is a header followed by one key per presented
 * column, and checks it against expected pictures reduced to the same keys. Both readers lay every
 * entry over a running state of XX keys, so the state is what all presents so far add up to.
 * present_reader follows a record that is still growing, while judge_presents() takes a whole one
 * and walks it through the story with fits(). stop_control is separate: it passes a stop request
 * through a mapped file.
 */
#include "presents.hpp"

#include "presents_format.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <utility>

namespace e2e {

// The top byte of each pixel is masked off, so pictures that differ only there get the same keys.
column_keys keys_of(const picture& p)
{
    column_keys k(XX);
    for (int x = 0; x < XX; ++x) {
        e2e_presents::column_key c;
        for (int y = 0; y < YY; ++y)
            c.add(at(p, x, y) & 0xffffffu);
        k[static_cast<std::size_t>(x)] = c.value();
    }
    return k;
}

// Until a present covers it, a column holds the key of YY `never` values, the same start
// judge_presents() uses.
present_reader::present_reader(std::string path) : path_(std::move(path))
{
    e2e_presents::column_key never;
    for (int y = 0; y < YY; ++y)
        never.add(e2e_presents::never);
    state_.assign(XX, never.value());
}

// Goes on from offset_, which moves only once both header and keys have been read, so an entry cut
// short is read again from its header by the next call. A file that cannot be opened counts as
// nothing new.
bool present_reader::update()
{
    const int f = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (f < 0)
        return false;
    bool any = false;
    for (;;) {
        e2e_presents::header h;
        if (::pread(f, &h, sizeof h, static_cast<off_t>(offset_)) != static_cast<ssize_t>(sizeof h))
            break;
        if (h.magic != e2e_presents::magic || h.width != static_cast<std::uint32_t>(XX) || h.x + h.w > h.width) {
            ::close(f);
            fail("the record of presents is damaged, or of another size of surface, at byte ", offset_);
        }
        std::vector<std::uint64_t> keys(h.w);
        const auto n = static_cast<ssize_t>(sizeof(std::uint64_t) * h.w);
        // One write a present: a record read half-way is finished later.
        if (::pread(f, keys.data(), static_cast<std::size_t>(n), static_cast<off_t>(offset_ + sizeof h)) != n)
            break;
        // Only the presented columns change; the others keep the key of the last present that
        // covered them.
        std::copy(keys.begin(), keys.end(), state_.begin() + h.x);
        offset_ += sizeof h + static_cast<std::size_t>(n);
        ++presents_;
        times_.push_back(static_cast<double>(h.at_ns) / 1e9);
        any = true;
    }
    ::close(f);
    return any;
}

// The file is emptied and then grown, which fills it with zeroes, so `armed` starts at 0. The
// mapping outlives the descriptor closed below.
stop_control::stop_control(const std::string& path)
{
    const int f = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (f < 0 || ::ftruncate(f, sizeof(e2e_presents::stop_request)) != 0)
        fail("the recorder's stop file ", path, " could not be made");
    void* m = mmap(nullptr, sizeof(e2e_presents::stop_request), PROT_READ | PROT_WRITE, MAP_SHARED, f, 0);
    ::close(f);
    if (m == MAP_FAILED)
        fail("the recorder's stop file ", path, " could not be mapped");
    map_ = m;
}

stop_control::~stop_control()
{
    if (map_)
        munmap(map_, sizeof(e2e_presents::stop_request));
}

void stop_control::arm(int a, int b, const column_keys& next)
{
    if (!map_)
        fail("internal: no recorder to stop the program");
    auto* r = static_cast<e2e_presents::stop_request*>(map_);
    r->a = static_cast<std::uint32_t>(a);
    r->b = static_cast<std::uint32_t>(b);
    r->key_a = next[static_cast<std::size_t>(a)];
    r->key_b = next[static_cast<std::size_t>(b)];
    // Stored last, with release order: a reader that loads 1 with acquire order also sees the
    // columns and keys written above.
    __atomic_store_n(&r->armed, 1u, __ATOMIC_RELEASE);
}

// The exchange succeeds only while `armed` is still 1, so a request is either withdrawn here or
// taken by the program, not both. A second call in a row returns false, as nothing is left to
// withdraw. Without a mapping no request can have been taken, hence true.
bool stop_control::disarm()
{
    if (!map_)
        return true;
    auto* r = static_cast<e2e_presents::stop_request*>(map_);
    std::uint32_t expected = 1;
    return __atomic_compare_exchange_n(&r->armed, &expected, 0u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

bool stop_control::armed() const
{
    return map_ && __atomic_load_n(&static_cast<e2e_presents::stop_request*>(map_)->armed, __ATOMIC_ACQUIRE) != 0;
}

namespace {

int prefix(const column_keys& c, const column_keys& next)
{
    int k = 0;
    while (k < XX && c[static_cast<std::size_t>(k)] == next[static_cast<std::size_t>(k)])
        ++k;
    return k;
}

// Whether c is paint j of the story under way: a prefix of its picture,
// and the picture before (or `also`) right of it.
bool fits(const column_keys& c, const std::vector<std::optional<column_keys>>& story, const column_keys* also,
          std::size_t j)
{
    if (!story[j - 1])
        return true;
    const column_keys& old = *story[j - 1];
    const column_keys* alt = j == 1 ? also : nullptr;
    // Starts at the first column that differs from the new picture: with 120 columns done, columns
    // 120 to XX - 1 must each match the old picture or `also`. A finished picture leaves nothing
    // to check.
    for (int x = prefix(c, *story[j]); x < XX; ++x) {
        const auto i = static_cast<std::size_t>(x);
        if (c[i] != old[i] && !(alt && c[i] == (*alt)[i]))
            return false;
    }
    return true;
}

std::string where_in(const column_keys& c, const std::vector<std::optional<column_keys>>& story,
                     const column_keys* also)
{
    // Searches from paint 1, not from the paint under way, so a message can name an earlier paint
    // that the program fell back to.
    for (std::size_t j = 1; j < story.size(); ++j)
        if (fits(c, story, also, j)) {
            std::ostringstream o;
            o << "paint " << j << " of " << story.size() - 1 << " with " << prefix(c, *story[j]) << " of " << XX
              << " columns done";
            return o.str();
        }
    return "a state no left-to-right paint of the expected pictures leaves";
}

}  // namespace

std::string judge_presents(const std::string& record, const std::vector<const picture*>& story_pictures,
                           const picture* also_picture, const char* after)
{
    // Only the first entry may be null: fits() dereferences the picture that each paint ends on.
    if (story_pictures.size() < 2 || !story_pictures.back())
        fail("internal: a story of presents needs a picture to end on");
    std::vector<std::optional<column_keys>> story;
    std::map<const picture*, column_keys> known;
    for (const picture* p : story_pictures) {
        if (p && !known.count(p))
            known.emplace(p, keys_of(*p));
        story.push_back(p ? std::optional<column_keys>(known.at(p)) : std::nullopt);
    }
    const std::optional<column_keys> also = also_picture ? std::optional<column_keys>(keys_of(*also_picture)) : std::nullopt;
    const column_keys* alt = also ? &*also : nullptr;

    std::ifstream in(record, std::ios::binary);
    if (!in)
        fail("the record of the program's presents (", record, ") could not be read: the recorder was not loaded");
    const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    e2e_presents::column_key never_key;
    for (int y = 0; y < YY; ++y)
        never_key.add(e2e_presents::never);
    column_keys state(XX, never_key.value());
    const std::size_t n = story.size() - 1;
    // With an unknown starting picture the story begins at the first present. Otherwise presents
    // are passed over up to and including the one that completes story[0].
    bool started = !story[0];
    std::size_t cur = 1, presents = 0, in_story = 0;
    std::size_t pos = 0;
    while (pos < data.size()) {
        e2e_presents::header h;
        // An entry cut short is an error here, where update() would wait for the rest of it.
        if (data.size() - pos < sizeof h)
            fail("the record of presents ends inside a present's header, ", data.size() - pos, " bytes from its end");
        std::memcpy(&h, data.data() + pos, sizeof h);
        pos += sizeof h;
        if (h.magic != e2e_presents::magic)
            fail("the record of presents is damaged at byte ", pos - sizeof h);
        if (h.width != static_cast<std::uint32_t>(XX) || h.height != static_cast<std::uint32_t>(YY) ||
            h.x + h.w > h.width || h.w == 0)
            fail("the program presented columns ", h.x, " to ", h.x + h.w, " of a surface of ", h.width, " x ",
                 h.height, ", not of its ", XX, " x ", YY, " picture");
        if (data.size() - pos < sizeof(std::uint64_t) * h.w)
            fail("the record of presents ends inside present ", presents + 1);
        // Copied bytewise, since the keys in the data need not be aligned for 64-bit reads.
        for (std::uint32_t i = 0; i < h.w; ++i)
            std::memcpy(&state[h.x + i], data.data() + pos + sizeof(std::uint64_t) * i, sizeof(std::uint64_t));
        pos += sizeof(std::uint64_t) * h.w;
        ++presents;
        if (!started) {
            started = state == *story[0];
            continue;
        }
        ++in_story;
        // Takes the first paint from cur on that the state fits. A completed picture still fits
        // its own paint, so cur moves on only when a later present no longer does: with cur 1 and
        // a state that fits only paint 2, cur becomes 2. Paints before cur are not tried again, so
        // a return to one of them fails unless a later paint fits as well.
        std::size_t j = cur;
        while (j <= n && !fits(state, story, alt, j))
            ++j;
        if (j > n) {
            std::ostringstream o;
            o << "present " << presents << " (columns " << h.x << " to " << h.x + h.w - 1 << ") leaves "
              << where_in(state, story, alt) << "; paint " << cur << " of " << n << " was under way, "
              << prefix(state, *story[cur]) << " columns in, before " << after;
            fail("the program presented something no left-to-right paint of the expected pictures shows: ", o.str());
        }
        cur = j;
    }
    if (!started)
        fail("the program never presented the picture its story starts from (", presents, " presents recorded)");
    // Fitting a paint is not enough at the end: a last picture with even one column outstanding
    // fails here.
    if (state != *story[n])
        fail("the program's last present before the end after ", after, " is not the expected picture: it leaves ",
             where_in(state, story, alt), " (", presents, " presents recorded, ", in_story, " of them in the story)");
    std::ostringstream o;
    if (!story[0] && n == 1)
        o << presents << " presents, the last of them completing the expected picture";
    else
        o << presents << " presents, the last " << in_story << " painting " << n << (n == 1 ? " picture" : " pictures")
          << " in order, the last one whole";
    return o.str();
}

}  // namespace e2e
