#pragma once
// The asset table that web/tools/gen-assets.mjs generates from the page build
// into <build>/generated/embedded_assets.cpp. It depends on nothing but this
// header, so the generated library never links back into the core. Only
// app_config.cpp reads it; everything else goes through find_asset/load_asset.

#include <cstddef>

namespace quendle::config::generated {

// Brotli-compressed bytes, shared by every asset whose file is identical.
struct Blob {
    const unsigned char* data;
    std::size_t size;
};

struct Asset {
    const char* path;       // request path, "/" + path in the build output
    const char* mime_type;  // by file extension
    std::size_t blob;       // index into kBlobs
    std::size_t size;       // decompressed size
};

extern const Blob kBlobs[];
extern const std::size_t kBlobCount;
extern const Asset kAssets[];  // sorted by path
extern const std::size_t kAssetCount;
// "'sha256-<base64>'" of each script: main page, shared chunk, overlay page.
extern const char* const kScriptHashes[];
extern const std::size_t kScriptHashCount;

}  // namespace quendle::config::generated
