#include "program.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace e2e {

program::~program()
{
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGKILL);
        int st;
        waitpid(pid_, &st, 0);
    }
    if (!out_.empty()) {
        unlink(out_.c_str());
        unlink(err_.c_str());
    }
}

void program::start(const std::vector<env_change>& env)
{
    static int serial = 0;
    ++serial;
    out_ = temp_dir + "/out." + std::to_string(serial);
    err_ = temp_dir + "/err." + std::to_string(serial);
    std::vector<std::string> args = opt.wrapper;
    args.push_back(opt.program);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0)
        fail("fork failed: ", std::strerror(errno));
    if (pid_ == 0) {
        for (const auto& [name, value] : env) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        const int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int n = ::open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || n < 0)
            _exit(126);
        dup2(n, 0);
        dup2(o, 1);
        dup2(e, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
}

long program::cpu_ticks() const
{
    std::string s = read_file("/proc/" + std::to_string(pid_) + "/stat");
    const auto close = s.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream in(s.substr(close + 2));
    std::string field;
    long ut = 0, st = 0;
    // Fields after the command name start at 3 (state); utime is 14.
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14)
            ut = std::atol(field.c_str());
        if (i == 15)
            st = std::atol(field.c_str());
    }
    return ut + st;
}

}  // namespace e2e
