// Linked into every test program that counts: its threads round doubles as
// the program's own do (komplex.hpp), from before the first test on. The
// threads a test starts copy the setting from the one that starts them.
#include "komplex.hpp"

namespace {

[[maybe_unused]] const bool rounded = (round_doubles_in_this_thread(), true);

}  // namespace
