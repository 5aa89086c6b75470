/*
 * Supplies the driver's shared settings and small helpers for time, text and files. Deadlines from
 * after_seconds are stretched by timeout_scale, while pause_for sleeps for the unscaled time it is
 * given.
 */
#include "base.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace e2e {

double timeout_scale = 1.0;
options opt;
std::string temp_dir;

steady::time_point after_seconds(double s)
{
    // With a scale of 4, a limit of 3 seconds becomes a deadline 12 seconds away.
    return steady::now() + std::chrono::duration_cast<steady::duration>(secs(s * timeout_scale));
}

void pause_for(double s)
{
    std::this_thread::sleep_for(secs(s));
}

std::string hex(std::uint32_t v)
{
    char b[16];
    // Pads to six digits, so 0xff prints as 0x0000ff.
    std::snprintf(b, sizeof b, "0x%06x", v);
    return b;
}

std::string read_file(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream o;
    o << f.rdbuf();
    return o.str();
}

bool on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string d; std::getline(dirs, d, ':');)
        if (!d.empty() && access((d + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

const char* system_python()
{
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

std::string display_name(int n)
{
    // Built by appending: GCC 12 warns falsely about "literal" + string here.
    std::string name = ":";
    name += std::to_string(n);
    return name;
}

}  // namespace e2e
