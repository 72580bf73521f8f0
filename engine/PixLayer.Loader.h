// Adapters from PXL files to the engine's own types: the pixels into a
// KtLayer, the palette into a caller's buffer (which the display window then
// loads into the display palette).
#ifndef VANTOR_ENGINE_PIXLAYER_LOADER_H
#define VANTOR_ENGINE_PIXLAYER_LOADER_H

#include "common/fioif.h"
#include "engine/PixLayer.h"
#include "engine/ktlayer.h"

// Loads the PXL file at the handle's position into layer, which is
// reallocated to the image's size with an all-opaque mask. -2 if the file
// cannot be read or decoded (the layer is then left as it was); the
// layer's own allocation code if it cannot be sized.
short KtLayer_LoadFromPixLayer(KtLayer& layer, FIOHandle file);

// Decodes the PXL file at the handle's position and puts its CLUT into
// palette (256 x red, green, blue). The pixels are decoded too, so a
// damaged image is refused even though only its colours are wanted.
// Returns GetPixLayerFromFile's code; the display window reports any
// failure as -2. A file without CLUT decodes fine and leaves palette
// unchanged, as does any failure.
short PixLayer_ReadPalette(FIOHandle file, unsigned char palette[kPixLayerPaletteBytes]);

#endif
