# Debian i386, as Debian builds it: its compiler's own defaults (i686, x87
# arithmetic, no SSE), run on this x86-64 kernel directly.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MANDEL_GNU_TYPE i686-linux-gnu)
set(MANDEL_MULTIARCH i386-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
