// Preloaded into the viewer to make its window impossible: the one way to
// reach the program's "cannot open" path on a machine whose X server works.
// It is not linked against SDL, so the same file serves both SDL 1.2
// runtimes; SDL_SetError resolves to whichever runtime the program loaded,
// which is where the program looks for the reason.

struct SDL_Surface;

extern "C" {

void SDL_SetError(const char* fmt, ...);

__attribute__((visibility("default"))) SDL_Surface* SDL_SetVideoMode(int, int, int, unsigned)
{
    SDL_SetError("window refused by the e2e fault-injection shim");
    return nullptr;
}
}
