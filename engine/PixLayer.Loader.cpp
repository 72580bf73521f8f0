// Adapters from a decoded PixLayer to a KtLayer and to a palette buffer.
#include "engine/PixLayer.Loader.h"

#include <cstring>

#include "common/kterrors.h"

short KtLayer_LoadFromPixLayer(KtLayer& layer, FIOHandle file) {
    PixLayer* image = nullptr;
    if (GetPixLayerFromFile(&image, file, nullptr) != kNoErr) return kErrPlatformStep;

    // The layer is only replaced once the file is known to be good. Alloc
    // leaves the mask all opaque; transparency is chosen later by the caller
    // (ChromaKey), it is not part of the file.
    layer.Dispose();
    short err = layer.Alloc(image->width, image->height);
    if (err != kNoErr) {
        DisposePixLayer(image);
        return err;
    }
    for (int32_t y = 0; y < image->height; y++) {
        std::memcpy(layer.pixels + static_cast<size_t>(y) * layer.pitch,
                    image->pixels + static_cast<size_t>(y) * image->rowBytes,
                    static_cast<size_t>(image->width));
    }
    DisposePixLayer(image);
    return kNoErr;
}

short PixLayer_ReadPalette(FIOHandle file, unsigned char palette[kPixLayerPaletteBytes]) {
    PixLayer* image = nullptr;
    short err = GetPixLayerFromFile(&image, file, palette);
    DisposePixLayer(image);
    return err;
}
