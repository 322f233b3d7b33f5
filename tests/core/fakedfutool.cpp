// Stand-in for the DFU tool in unit tests: records how it was called and ends as told.
//
// FAKE_DFU_RECORD  folder; invocation N writes N.args (one argument per line) and N.pkg (a
//                  copy of the package given after -pkg, when it exists)
// FAKE_DFU_EXITS   comma-separated behaviour per invocation, the last one repeating:
//                  a number (exit code), "crash" (SIGSEGV) or "hang" (exit 0 after
//                  FAKE_DFU_HANG_MS, 2000 unless set: outlives a shortened run timeout),
//                  "stubborn" (the same, ignoring SIGTERM)
//                  Invocation N also writes N.pid, and N.end when it ends normally.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static std::vector<std::string> split(const std::string &text)
{
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ','))
        parts.push_back(part);
    return parts;
}

int main(int argc, char **argv)
{
    const char *recordDir = std::getenv("FAKE_DFU_RECORD");
    int invocation = 0;
    if (recordDir) {
        struct stat st;
        while (stat((std::string(recordDir) + "/" + std::to_string(invocation) + ".args").c_str(),
                    &st) == 0)
            ++invocation;
        const std::string base = std::string(recordDir) + "/" + std::to_string(invocation);
        std::string package;
        {
            std::ofstream args(base + ".args.tmp");
            for (int i = 1; i < argc; ++i) {
                args << argv[i] << '\n';
                if (std::string(argv[i]) == "-pkg" && i + 1 < argc)
                    package = argv[i + 1];
            }
        }
        if (!package.empty()) {
            std::ifstream in(package, std::ios::binary);
            if (in) {
                std::ofstream out(base + ".pkg", std::ios::binary);
                out << in.rdbuf();
            }
        }
        std::ofstream(base + ".pid") << getpid() << '\n';
        std::rename((base + ".args.tmp").c_str(), (base + ".args").c_str());
    }

    std::vector<std::string> exits =
        split(std::getenv("FAKE_DFU_EXITS") ? std::getenv("FAKE_DFU_EXITS") : "0");
    if (exits.empty())
        exits.push_back("0");
    const std::string what = exits[std::min<size_t>(invocation, exits.size() - 1)];

    std::printf("fake tool run %d\nsecond line\n", invocation);
    std::fflush(stdout);
    std::fprintf(stderr, "to stderr \"quoted\"\n");
    std::fflush(stderr);

    if (what == "crash") {
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }
    if (what == "hang" || what == "stubborn") {
        if (what == "stubborn")
            std::signal(SIGTERM, SIG_IGN);
        const char *hang = std::getenv("FAKE_DFU_HANG_MS");
        usleep(static_cast<useconds_t>((hang ? std::atoi(hang) : 2000) * 1000));
    }
    if (recordDir) {
        // Renamed into place: a reader never sees it empty (that read as a failed run).
        const std::string end = std::string(recordDir) + "/" + std::to_string(invocation) + ".end";
        std::ofstream(end + ".tmp")
            << (what == "hang" || what == "stubborn" ? 0 : std::atoi(what.c_str())) << "\n";
        std::rename((end + ".tmp").c_str(), end.c_str());
    }
    return what == "hang" || what == "stubborn" ? 0 : std::atoi(what.c_str());
}
