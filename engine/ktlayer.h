// KtLayer: the engine's only image type. A plane of 8-bit palette indices
// plus a mask plane of the same geometry (0xFF opaque, 0x00 transparent),
// rows padded to a multiple of 8 bytes so transfers can move 8 bytes at once.
#ifndef VANTOR_ENGINE_KTLAYER_H
#define VANTOR_ENGINE_KTLAYER_H

#include <cstdint>

enum : uint16_t { kKtLayerDerived = 0x0001 };  // planes are borrowed, never freed

class KtLayer {
public:
    unsigned char* pixels = nullptr;  // palette index per pixel; null when empty
    unsigned char* mask = nullptr;    // same pitch and rows; may be null when derived
    int32_t width = 0;                // visible width in pixels
    int32_t height = 0;               // visible height in rows
    int32_t pitch = 0;                // bytes per row in both planes, multiple of 8
    int32_t rows = 0;                 // rows present in both planes
    uint16_t flags = 0;

    KtLayer() = default;
    virtual ~KtLayer();
    KtLayer(const KtLayer&) = delete;
    KtLayer& operator=(const KtLayer&) = delete;

    // Memory (ktlayer.cpp)
    short Alloc(int32_t w, int32_t h);
    short Derive(unsigned char* pixelAddress, unsigned char* maskAddress, int32_t rowPitch,
                 int32_t rowCount, int32_t visibleWidth, int32_t visibleHeight);
    void Dispose();

    // Drawing into this layer's pixel plane (ktlayer.cpp)
    unsigned char PGet(int32_t x, int32_t y) const;
    void Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, unsigned char colour);
    void FrameRect(int32_t left, int32_t top, int32_t right, int32_t bottom, unsigned char colour);
    void PaintRect(int32_t left, int32_t top, int32_t right, int32_t bottom, unsigned char colour);
    void FillPixels(unsigned char colour);
    void FillMask(unsigned char value);
    void ExchangePixels();
    void ChromaKey(unsigned char key);

    // Transfers: this layer is the source, the first argument the
    // destination (ktlayer.ext.cpp).
    void Copy(KtLayer& dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
              int32_t h) const;
    void Plot(KtLayer& dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
              int32_t h) const;
    void Replace(KtLayer& dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
                 int32_t h) const;
    void TiledCopy(KtLayer& dst, int32_t left, int32_t top, int32_t right, int32_t bottom,
                   int32_t originX, int32_t originY) const;
    void TiledPlot(KtLayer& dst, int32_t left, int32_t top, int32_t right, int32_t bottom,
                   int32_t originX, int32_t originY) const;
    void RotatePlotC(KtLayer& dst, int32_t sx, int32_t sy, int32_t cx, int32_t cy, int32_t w,
                     int32_t h, double angle) const;
};

// A point: row first, then column.
class KtPoint {
public:
    int32_t v = 0;  // row
    int32_t h = 0;  // column

    KtPoint() = default;
    KtPoint(int32_t row, int32_t column) : v(row), h(column) {}
    KtPoint(const KtPoint&) = default;
    virtual ~KtPoint() = default;

    void Set(const KtPoint& p) {
        v = p.v;
        h = p.h;
    }
    KtPoint operator=(const KtPoint& p) {
        Set(p);
        return *this;
    }
    void Add(const KtPoint& p) {
        v += p.v;
        h += p.h;
    }
    KtPoint operator+=(const KtPoint& p) {
        Add(p);
        return *this;
    }
};

class KtRect {
public:
    int32_t top = 0;
    int32_t left = 0;
    int32_t bottom = 0;
    int32_t right = 0;

    KtRect() = default;
    KtRect(int32_t t, int32_t l, int32_t b, int32_t r) : top(t), left(l), bottom(b), right(r) {}
    virtual ~KtRect() = default;
};

#endif
