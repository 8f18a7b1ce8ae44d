// Runs a fuzz harness over files and folders given on the command line, the way the fuzzer
// would replay them; any crash or sanitizer report fails the run.
#include <QCoreApplication>
#ifdef ZEVB_FUZZ_GUI
#include <QGuiApplication>
#endif
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

static bool runFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "%s (%zu bytes)\n", path.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

int main(int argc, char** argv)
{
#ifdef ZEVB_FUZZ_GUI
    // Harnesses that lay out text need fonts: a GUI application without a screen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    int files = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg(argv[i]);
        if (!fs::exists(arg))
            continue; // a harness may have no regression files yet
        if (!fs::is_directory(arg)) {
            ok = runFile(arg) && ok;
            ++files;
            continue;
        }
        std::vector<fs::path> entries;
        for (const auto& e : fs::directory_iterator(arg))
            if (e.is_regular_file())
                entries.push_back(e.path());
        std::sort(entries.begin(), entries.end());
        for (const auto& p : entries) {
            ok = runFile(p) && ok;
            ++files;
        }
    }
    std::fprintf(stderr, "%d inputs replayed\n", files);
    return ok && files > 0 ? 0 : 1;
}
