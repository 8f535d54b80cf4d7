// Build-time tool: compresses files with brotli and writes a C++ source that
// holds their bytes, so the desktop program serves its page from memory.
//   embed_assets <out.cpp> <url-path>=<file> ...
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool compress(const std::string& in, std::string& out) {
    std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
    if (size == 0) size = in.size() + 1024;
    out.resize(size);
    if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                              reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE)
        return false;
    out.resize(size);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: embed_assets <out.cpp> <url-path>=<file> ...\n");
        return 2;
    }
    std::ostringstream src;
    src << "// Generated at build time; do not edit.\n#include \"assets.hpp\"\n\n"
           "namespace veltrano::desktop {\n\nnamespace {\n";
    std::vector<std::pair<std::string, std::size_t>> entries;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "embed_assets: %s is not <url-path>=<file>\n", arg.c_str());
            return 2;
        }
        std::ifstream f(arg.substr(eq + 1), std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "embed_assets: cannot read %s\n", arg.substr(eq + 1).c_str());
            return 1;
        }
        const std::string raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::string packed;
        if (!compress(raw, packed)) {
            std::fprintf(stderr, "embed_assets: brotli failed for %s\n", arg.c_str());
            return 1;
        }
        src << "const unsigned char asset_" << entries.size() << "[] = {";
        for (std::size_t k = 0; k < packed.size(); ++k) {
            if (k % 16 == 0) src << "\n   ";
            src << ' ' << static_cast<unsigned>(static_cast<unsigned char>(packed[k])) << ',';
        }
        src << "\n};\n";
        entries.emplace_back(arg.substr(0, eq), packed.size());
    }
    src << "\n}  // namespace\n\nconst std::vector<EmbeddedAsset>& embedded_assets() {\n"
           "    static const std::vector<EmbeddedAsset> assets = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i)
        src << "        {\"" << entries[i].first << "\", {reinterpret_cast<const char*>(asset_" << i << "), "
            << entries[i].second << "}},\n";
    src << "    };\n    return assets;\n}\n\n}  // namespace veltrano::desktop\n";

    const std::string text = src.str();
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    return out ? 0 : 1;
}
