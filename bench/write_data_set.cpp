// Writes the benchmark's data set to a directory, one file per entry named
// KIND-NAME.bin, and lists them with their sizes; for runs of the tool and
// of other compressors on the same bytes as the benchmark's.
//
//   fwgui_data_set DIR
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "data_set.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    for (const fwgui::bench::DataFile& file : fwgui::bench::make_data_set()) {
        const std::filesystem::path path = dir / (file.kind + "-" + file.name + ".bin");
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.string().c_str());
            return 2;
        }
        std::printf("%9zu %s\n", file.bytes.size(), path.string().c_str());
    }
    return 0;
}
