/*
 * Builds a sample game folder and writes it to disk: archives of pictures, voices and scenario
 * text, two music files, an event picture and a readme. Pictures are drawn on a Canvas and sound
 * is synthesised as 16-bit samples; the format writers turn both into file bytes, which are packed
 * into archives or written directly. Everything is made in memory before its file is written.
 * write_game_folder drives the work through one Writer, which adds the folder to the paths and
 * keeps the counts. The first failed write ends the run, leaving the earlier files in place.
 */
#include "support/game_folder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/text.h"
#include "support/audio_writer.h"
#include "support/bmp_writer.h"
#include "support/pac_writer.h"
#include "support/pgd_writer.h"
#include "support/png_writer.h"
#include "support/temp_dir.h"
#include "support/test_picture.h"
#include "support/tga_writer.h"

namespace {

// ---- drawing ----

constexpr u32 argb(u32 a, u32 r, u32 g, u32 b) { return a << 24 | r << 16 | g << 8 | b; }
// Pixels are 0xAARRGGBB, so shift 24 gives alpha, 16 red, 8 green and 0 blue.
u32 channel(u32 c, int shift) { return (c >> shift) & 0xFF; }

// Interpolates the four channels, alpha included, from a at t = 0 to b at t = 1. The clamp matters
// to fill_below, whose t is slightly negative on the row that the curve cuts through.
u32 mix(u32 a, u32 b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    u32 out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        // The subtraction is done in double because a u32 difference would wrap when b is the
        // darker one: from 200 to 100 at t = 0.5 gives 200 - 50 = 150.
        const double v = channel(a, shift) + (static_cast<double>(channel(b, shift)) - channel(a, shift)) * t;
        out |= static_cast<u32>(std::lround(v)) << shift;
    }
    return out;
}

// A picture to draw on: source-over blending with straight (not premultiplied) alpha.
class Canvas {
public:
    Canvas(u32 width, u32 height, u32 fill) {
        picture_.width = width;
        picture_.height = height;
        // The cast makes the product a size_t calculation rather than a 32-bit one.
        picture_.pixels.assign(static_cast<size_t>(width) * height, fill);
    }
    const TestPicture& picture() const { return picture_; }
    u32 width() const { return picture_.width; }
    u32 height() const { return picture_.height; }

    // Source-over for straight alpha: each colour counts by its share of the resulting alpha, and
    // the sum is divided by that alpha again. White at coverage 0.5 on opaque black gives sa = 0.5
    // and oa = 1, so each colour channel becomes 127.5, rounded to 128, and alpha stays 255.
    void blend(int x, int y, u32 colour, double coverage) {
        // Pixels off the canvas are dropped here, so the shape methods can loop beyond the edges
        // without clipping.
        if (x < 0 || y < 0 || x >= static_cast<int>(width()) || y >= static_cast<int>(height())) return;
        const double sa = channel(colour, 24) / 255.0 * std::clamp(coverage, 0.0, 1.0);
        // Besides saving work, this keeps oa above zero for the division below.
        if (sa <= 0) return;
        u32& dst = picture_.at(static_cast<u32>(x), static_cast<u32>(y));
        const double da = channel(dst, 24) / 255.0;
        const double oa = sa + da * (1 - sa);
        u32 out = static_cast<u32>(std::lround(oa * 255)) << 24;
        for (int shift = 0; shift < 24; shift += 8) {
            const double c = (channel(colour, shift) * sa + channel(dst, shift) * da * (1 - sa)) / oa;
            out |= static_cast<u32>(std::lround(c)) << shift;
        }
        dst = out;
    }

    // Overwrites the pixels, alpha included, instead of blending. The first row is exactly top and
    // the last exactly bottom; a canvas one row high gets top, which avoids dividing by height - 1
    // = 0.
    void vertical_gradient(u32 top, u32 bottom) {
        for (u32 y = 0; y < height(); ++y) {
            const u32 c = mix(top, bottom, height() > 1 ? static_cast<double>(y) / (height() - 1) : 0);
            for (u32 x = 0; x < width(); ++x) picture_.at(x, y) = c;
        }
    }

    // Anti-aliased disc.
    void disc(double cx, double cy, double r, u32 colour) {
        // The box is a pixel larger than the disc on each side, to take in the soft rim.
        for (int y = static_cast<int>(cy - r - 1); y <= static_cast<int>(cy + r + 1); ++y)
            for (int x = static_cast<int>(cx - r - 1); x <= static_cast<int>(cx + r + 1); ++x) {
                // Distances are measured from the pixel's centre, hence the 0.5.
                const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                // Coverage falls from 1 to 0 over one pixel across the rim: 1 at distance r - 0.5,
                // 0.5 at r and 0 at r + 0.5.
                blend(x, y, colour, r + 0.5 - d);
            }
    }

    // Anti-aliased rectangle with rounded corners; sharp = no anti-aliasing (palette pictures).
    void rounded_rect(double x0, double y0, double w, double h, double radius, u32 colour,
                      bool sharp = false) {
        for (int y = static_cast<int>(y0) - 1; y <= static_cast<int>(y0 + h) + 1; ++y)
            for (int x = static_cast<int>(x0) - 1; x <= static_cast<int>(x0 + w) + 1; ++x) {
                const double px = x + 0.5, py = y + 0.5;
                // qx and qy tell how far the pixel centre lies beyond an inner rectangle that is
                // smaller by radius on each side, and are 0 within it. With x0 = 0, w = 10 and
                // radius = 2, pixel 9 has its centre at 9.5, so qx = 4.5 - 3 = 1.5.
                const double qx = std::max(std::abs(px - (x0 + w / 2)) - (w / 2 - radius), 0.0);
                const double qy = std::max(std::abs(py - (y0 + h / 2)) - (h / 2 - radius), 0.0);
                // Distance to the outline, negative inside. It bottoms out at -radius, so the
                // radius must be at least 0.5 for the interior to reach full coverage; callers
                // that want square corners pass exactly 0.5.
                const double outside = std::hypot(qx, qy) - radius;
                const double coverage = 0.5 - outside;
                // Sharp drawing rounds coverage to 0 or 1, so an opaque colour is stored unchanged
                // and no in-between shades use up palette entries.
                blend(x, y, colour, sharp ? (coverage > 0.5 ? 1 : 0) : coverage);
            }
    }

    // Filled area under y = f(x).
    template <typename Curve>
    void fill_below(Curve curve, u32 top_colour, u32 bottom_colour) {
        for (u32 x = 0; x < width(); ++x) {
            // The curve is evaluated once per column and may return a fraction or a height outside
            // the canvas.
            const double edge = curve(static_cast<double>(x));
            for (u32 y = 0; y < height(); ++y) {
                // The part of the pixel row that lies below the curve. With edge = 10.25, row 9
                // gets -0.25 and is skipped, row 10 gets 0.75, and row 11 gets 1.75, which blend
                // cuts to 1.
                const double coverage = y + 1.0 - edge;
                if (coverage <= 0) continue;
                // The gradient starts at the curve in this column, not at the top of the canvas.
                // The lower limit of 1 keeps the divisor positive where the curve runs close to
                // the bottom or beneath it.
                const double t = (y - edge) / std::max(1.0, height() - edge);
                blend(static_cast<int>(x), static_cast<int>(y), mix(top_colour, bottom_colour, t), coverage);
            }
        }
    }

    void text(int x, int y, int scale, const char* text, u32 colour);
    // A character takes five columns and a blank one, and the blank after the last is not counted:
    // "START" at scale 2 is (5 * 6 - 1) * 2 = 58 pixels wide.
    static int text_width(const char* text, int scale) {
        int n = 0;
        for (const char* c = text; *c; ++c) ++n;
        return n == 0 ? 0 : (n * 6 - 1) * scale;
    }

private:
    TestPicture picture_;
};

// 5 x 7 capitals, digits and a little punctuation; bit 4 is the leftmost column.
struct Glyph {
    char c;
    // One byte for a row, from the top down: 0x1F is a full bar and 0x11 its two end columns.
    u8 rows[7];
};
// The order matters to draw_font_sheet, which fills its cells in this sequence.
constexpr Glyph FONT[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}},
};

// Draws from the top left corner (x, y), turning each set bit into a block of scale x scale
// pixels. The step to the next cell sits in the loop header, so a character without a glyph, such
// as a space or a small letter, still takes up its width. The blocks go through blend, so
// translucent text drawn repeatedly in one place grows denser.
void Canvas::text(int x, int y, int scale, const char* text, u32 colour) {
    for (const char* c = text; *c; ++c, x += 6 * scale) {
        const Glyph* glyph = nullptr;
        for (const Glyph& g : FONT)
            if (g.c == *c) glyph = &g;
        if (!glyph) continue;
        for (int row = 0; row < 7; ++row)
            for (int column = 0; column < 5; ++column)
                if (glyph->rows[row] & (0x10 >> column))
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx)
                            blend(x + column * scale + dx, y + row * scale + dy, colour, 1);
    }
}

// Deterministic pseudo-random numbers (xorshift), so every run makes the same folder.
class Random {
public:
    // The multiplication spreads neighbouring seeds far apart. The + 1 gives seed 0 a state of 1,
    // because xorshift can't leave a state of 0.
    explicit Random(u32 seed) : state_(seed * 2654435761u + 1) {}
    u32 next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // Uses the low 24 bits, so the result is at least 0 and less than 1, and unit() * w stays
    // below w.
    double unit() { return (next() & 0xFFFFFF) / static_cast<double>(0x1000000); }

private:
    u32 state_;
};

// Blue, green, red, alpha bytes, top row first: what the PGD writer takes.
std::string bgra_bytes(const TestPicture& picture) {
    std::string out;
    out.reserve(picture.pixels.size() * 4);
    for (u32 p : picture.pixels) {
        out.push_back(static_cast<char>(channel(p, 0)));
        out.push_back(static_cast<char>(channel(p, 8)));
        out.push_back(static_cast<char>(channel(p, 16)));
        out.push_back(static_cast<char>(channel(p, 24)));
    }
    return out;
}

// The same pixels in red, green, blue, alpha order, as the PNG recipe takes them.
std::vector<u8> rgba_bytes(const TestPicture& picture) {
    std::vector<u8> out;
    out.reserve(picture.pixels.size() * 4);
    for (u32 p : picture.pixels) {
        out.push_back(static_cast<u8>(channel(p, 16)));
        out.push_back(static_cast<u8>(channel(p, 8)));
        out.push_back(static_cast<u8>(channel(p, 0)));
        out.push_back(static_cast<u8>(channel(p, 24)));
    }
    return out;
}

const u32 BUTTON_HUES[] = {argb(255, 0x3A, 0x7B, 0xD5), argb(255, 0xD5, 0x5A, 0x3A),
                           argb(255, 0x3A, 0xA8, 0x5C), argb(255, 0x8E, 0x4A, 0xC9)};

// A menu button on a transparent ground: soft shadow, gradient face, light rim, lettering.
TestPicture draw_button(u32 width, u32 height, const char* label, u32 hue) {
    Canvas canvas(width, height, argb(0, 0, 0, 0));
    const double w = width, h = height;
    const double radius = std::min(w, h) * 0.3;
    // Four faint layers, each shifted half a pixel less than the one before, overlap into a shadow
    // with a soft edge. Where all four meet, alpha builds up as 40, 74, 102, 126.
    for (int i = 4; i >= 1; --i)
        canvas.rounded_rect(3 + i * 0.5, 4 + i * 0.5, w - 8, h - 8, radius + i, argb(40, 0, 0, 0));
    // Paints the full button shape in the light rim colour; the face then covers all but a border
    // of 2 pixels.
    canvas.rounded_rect(2, 2, w - 8, h - 8, radius, mix(hue, argb(255, 255, 255, 255), 0.55));
    // rounded_rect takes a single colour, so the gradient is drawn on a canvas of its own and
    // copied through a rounded mask.
    Canvas face(width, height, argb(0, 0, 0, 0));
    face.vertical_gradient(mix(hue, argb(255, 255, 255, 255), 0.25), mix(hue, argb(255, 0, 0, 0), 0.35));
    for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < width; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double cx = 2 + (w - 8) / 2, cy = 2 + (h - 8) / 2;
            // The distance calculation of rounded_rect with both half sizes reduced by 2, which
            // leaves the rim visible.
            const double qx = std::max(std::abs(px - cx) - ((w - 8) / 2 - 2 - radius), 0.0);
            const double qy = std::max(std::abs(py - cy) - ((h - 8) / 2 - 2 - radius), 0.0);
            const double coverage = 0.5 - (std::hypot(qx, qy) - radius);
            canvas.blend(static_cast<int>(x), static_cast<int>(y), face.picture().at(x, y), coverage);
        }
    // A 320 x 96 button gets scale 4. "CONFIG" is then 140 pixels wide and starts at x = 157 - 70
    // = 87, y = 45 - 14 = 31. The 6 taken off the size centres the text on the button shape, which
    // leaves room for the shadow at the right and bottom.
    const int scale = std::max(1, static_cast<int>(h / 24));
    const int tw = Canvas::text_width(label, scale);
    const int tx = static_cast<int>((w - 6) / 2) - tw / 2;
    const int ty = static_cast<int>((h - 6) / 2) - 7 * scale / 2;
    // The dark copy, one pixel to the right and down, has to come first so that the white letters
    // cover it.
    canvas.text(tx + 1, ty + 1, scale, label, argb(120, 0, 0, 0));
    canvas.text(tx, ty, scale, label, argb(255, 255, 255, 255));
    return canvas.picture();
}

// A background: 0 a day sky with sun and hills, 1 a sunset over mountains, 2 a night city.
TestPicture draw_background(u32 width, u32 height, u32 variant, u32 seed) {
    Canvas canvas(width, height, argb(255, 0, 0, 0));
    const double w = width, h = height;
    // Used by the night city alone; the other two variants look the same for any seed.
    Random random(seed);
    switch (variant % 3) {
        case 0:
            canvas.vertical_gradient(argb(255, 0x4A, 0x90, 0xE2), argb(255, 0xD8, 0xEE, 0xFF));
            canvas.disc(w * 0.78, h * 0.22, h * 0.09, argb(255, 0xFF, 0xF2, 0xA8));
            // Three overlapping discs form a cloud.
            for (int i = 0; i < 3; ++i)
                canvas.disc(w * (0.2 + 0.06 * i), h * 0.18, h * 0.05, argb(220, 255, 255, 255));
            canvas.fill_below([&](double x) { return h * 0.62 + std::sin(x / w * 6.3) * h * 0.06; },
                              argb(255, 0x6C, 0xBF, 0x4A), argb(255, 0x2F, 0x6E, 0x22));
            // The nearer hill is drawn second and lower, so it covers the foot of the first.
            canvas.fill_below([&](double x) { return h * 0.75 + std::sin(x / w * 9.1 + 1) * h * 0.04; },
                              argb(255, 0x4E, 0x9A, 0x36), argb(255, 0x1F, 0x4A, 0x16));
            break;
        case 1:
            canvas.vertical_gradient(argb(255, 0x3B, 0x1F, 0x5C), argb(255, 0xFF, 0x9A, 0x4D));
            canvas.disc(w * 0.5, h * 0.66, h * 0.14, argb(255, 0xFF, 0xD2, 0x6E));
            // The fmod term is a triangle wave between 0 and 1. At 0 the edge is at 0.55 h, a
            // peak, and at 1 it is at 0.73 h, a valley; peaks therefore stand at 0.2 w and 0.6 w,
            // and the slope rises once more towards the right edge.
            canvas.fill_below(
                [&](double x) { return h * 0.55 + std::abs(std::fmod(x / w * 5, 2.0) - 1) * h * 0.18; },
                argb(255, 0x2A, 0x14, 0x38), argb(255, 0x12, 0x08, 0x1A));
            break;
        default: {
            canvas.vertical_gradient(argb(255, 0x05, 0x0A, 0x24), argb(255, 0x1B, 0x2A, 0x5E));
            // One star for 400 pixels, 1200 at 800 x 600, kept to the upper 60 percent of the
            // picture.
            for (u32 i = 0; i < width * height / 400; ++i)
                canvas.blend(static_cast<int>(random.unit() * w), static_cast<int>(random.unit() * h * 0.6),
                             argb(255, 255, 255, 230), 0.4 + random.unit() * 0.6);
            canvas.disc(w * 0.2, h * 0.2, h * 0.07, argb(255, 0xF4, 0xF1, 0xDC));
            // A dark disc, shifted right and up, covers part of the moon and leaves a crescent.
            canvas.disc(w * 0.2 + h * 0.03, h * 0.2 - h * 0.02, h * 0.06, argb(255, 0x0A, 0x12, 0x30));
            // The body moves x on by the width of the building just drawn. That width is at least
            // 5 percent of w, so the loop ends.
            for (double x = 0; x < w;) {
                const double bw = w * (0.05 + random.unit() * 0.07);
                const double bh = h * (0.2 + random.unit() * 0.3);
                // Drawing 2 pixels less than the width leaves a gap to the next building.
                canvas.rounded_rect(x, h - bh, bw - 2, bh, 0.5, argb(255, 0x14, 0x16, 0x22));
                // Windows lie on a grid of 7 x 9 pixels, and a random draw lights about 45 percent
                // of them.
                for (double wy = h - bh + 6; wy < h - 6; wy += 9)
                    for (double wx = x + 4; wx < x + bw - 8; wx += 7)
                        if (random.unit() < 0.45) canvas.rounded_rect(wx, wy, 3, 4, 0.5, argb(255, 0xFF, 0xD8, 0x7A));
                x += bw;
            }
            break;
        }
    }
    return canvas.picture();
}

// The message window: dark panel, rim, and lines of "text".
TestPicture draw_frame(u32 width, u32 height) {
    Canvas canvas(width, height, argb(255, 0x10, 0x14, 0x28));
    // Replaces the canvas fill completely, since the gradient overwrites.
    canvas.vertical_gradient(argb(255, 0x1C, 0x24, 0x48), argb(255, 0x0C, 0x10, 0x22));
    // The rim is what remains of this shape after the panel, 2 pixels smaller on each side, is
    // drawn over it.
    canvas.rounded_rect(2, 2, width - 4.0, height - 4.0, 6, argb(255, 0xC8, 0xB0, 0x6A));
    canvas.rounded_rect(4, 4, width - 8.0, height - 8.0, 5, argb(255, 0x18, 0x1F, 0x3E));
    int y = 10;
    const char* lines[] = {"WELCOME TO THE GAME.", "PRESS START TO BEGIN", "-- 1/3 --"};
    for (const char* line : lines) {
        // A line needs 9 rows from its y. At height 40 the lines at 10 and 22 fit, while the one
        // at 34 would need 43 and is left out.
        if (y + 9 > static_cast<int>(height)) break;
        canvas.text(12, y, 1, line, argb(255, 0xF0, 0xF0, 0xF0));
        y += 12;
    }
    return canvas.picture();
}

// Few-colour icons without anti-aliasing: an arrow cursor and a row of markers, for the
// 8-bit run-length BMP entries.
TestPicture draw_icons(u32 width, u32 height, u32 variant) {
    Canvas canvas(width, height, argb(255, 0xFF, 0x00, 0xFF));  // the game's colour key
    if (variant == 0) {
        for (u32 y = 0; y < height; ++y)
            for (u32 x = 0; x <= y && x < width; ++x) {
                const bool edge = x == 0 || x == y || y == height - 1;
                // The lowest quarter keeps just the left third as the arrow's tail: at 16 x 24,
                // rows 18 to 23 keep columns 0 to 4.
                if (y < height * 3 / 4 || x < width / 3)
                    canvas.blend(static_cast<int>(x), static_cast<int>(y),
                                 edge ? argb(255, 0, 0, 0) : argb(255, 255, 255, 255), 1);
            }
    } else {
        const u32 colours[] = {argb(255, 0xE0, 0x30, 0x30), argb(255, 0x30, 0xA0, 0xE0),
                               argb(255, 0xF0, 0xC0, 0x20), argb(255, 0x40, 0xC0, 0x60)};
        const double size = height * 0.8;
        // One marker for each square of height x height, so a 96 x 24 picture holds four. Sharp
        // drawing limits the result to the ground and the marker colours, well within the 256 that
        // the run-length form takes; bmp_file returns nothing when there are too many.
        for (u32 i = 0; i * height < width; ++i)
            canvas.rounded_rect(i * height + height * 0.1, height * 0.1, size, size, size * 0.3,
                                colours[i % 4], true);
    }
    return canvas.picture();
}

// The title logo: lettering with an outline and a glow on a transparent ground.
TestPicture draw_logo(u32 width, u32 height) {
    Canvas canvas(width, height, argb(0, 0, 0, 0));
    const char* title = "SAMPLE GAME";
    // The title has 11 characters of 6 columns, plus 2 for a margin. At 640 x 192 the width allows
    // 640 / 68 = 9 and the height 192 / 10 = 19, so the scale is 9.
    const int scale = std::max(1, static_cast<int>(std::min(width / (6 * 11 + 2), height / 10)));
    const int tw = Canvas::text_width(title, scale);
    const int x = (static_cast<int>(width) - tw) / 2;
    const int y = (static_cast<int>(height) - 7 * scale) / 2;
    // The glow is the title drawn at every offset within squares of radius 3, 2 and 1, which makes
    // 49 + 25 + 9 = 83 faint passes. Pixels near the letters receive more of them, so the glow
    // thins outwards.
    for (int r = 3; r >= 1; --r)
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) canvas.text(x + dx, y + dy, scale, title, argb(28, 0xFF, 0xC0, 0x40));
    canvas.text(x + 1, y + 1, scale, title, argb(255, 0x40, 0x20, 0x08));
    canvas.text(x, y, scale, title, argb(255, 0xFF, 0xE8, 0xA0));
    return canvas.picture();
}

// A glyph sheet: white letters on transparent ground.
TestPicture draw_font_sheet(u32 columns, u32 rows) {
    const int scale = 2;
    // A cell is 12 x 18 pixels, so 13 columns and 3 rows make a sheet of 156 x 54.
    Canvas canvas(columns * 6 * scale, rows * 9 * scale, argb(0, 0, 0, 0));
    u32 i = 0;
    for (const Glyph& g : FONT) {
        const char text[2] = {g.c, '\0'};
        // Cells fill row by row. With 13 columns, glyph 14 falls in column 1 of row 1 and is drawn
        // at x = 13, y = 20.
        canvas.text(static_cast<int>(i % columns) * 6 * scale + 1, static_cast<int>(i / columns) * 9 * scale + 2,
                    scale, text, argb(255, 255, 255, 255));
        // Stops when the cells are used up: 13 x 3 cells take the first 39 of the 41 glyphs.
        if (++i == columns * rows) break;
    }
    return canvas.picture();
}

// The event picture: a planet with a ring among stars, on a transparent ground outside
// the round view.
TestPicture draw_event(u32 width, u32 height) {
    // The scene is painted on an opaque canvas of its own, so that one round mask can cut out
    // everything at the end.
    Canvas sky(width, height, argb(255, 0, 0, 0));
    const double w = width, h = height;
    sky.vertical_gradient(argb(255, 0x08, 0x04, 0x20), argb(255, 0x30, 0x10, 0x48));
    Random random(7);
    for (u32 i = 0; i < width * height / 300; ++i)
        sky.blend(static_cast<int>(random.unit() * w), static_cast<int>(random.unit() * h),
                  argb(255, 255, 255, 255), random.unit());
    sky.disc(w * 0.55, h * 0.55, h * 0.28, argb(255, 0xD0, 0x7A, 0x3C));
    sky.disc(w * 0.52, h * 0.5, h * 0.22, argb(90, 0xFF, 0xD0, 0x90));
    // Small discs set closely along an ellipse, four times as wide as it is high, merge into the
    // ring.
    for (double t = 0; t < 6.2832; t += 0.002) {
        const double rx = std::cos(t) * h * 0.48, ry = std::sin(t) * h * 0.12;
        // A negative ry is the upper, far half of the ring. It is hidden where it passes within
        // the planet's radius, while the near half is drawn across the planet.
        if (ry < 0 && std::hypot(rx, ry) < h * 0.28) continue;  // behind the planet
        sky.disc(w * 0.55 + rx, h * 0.55 + ry, 1.5, argb(200, 0xE8, 0xD8, 0xB0));
    }
    Canvas canvas(width, height, argb(0, 0, 0, 0));
    const double r = std::min(w, h) * 0.48;
    for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < width; ++x) {
            const double d = std::hypot(x + 0.5 - w / 2, y + 0.5 - h / 2);
            // The view fades over its outer 6 pixels: coverage is 0 at distance r and full from r
            // - 6 inwards.
            canvas.blend(static_cast<int>(x), static_cast<int>(y), sky.picture().at(x, y), (r - d) / 6);
        }
    return canvas.picture();
}

// ---- sound ----

constexpr double PI = 3.14159265358979;

void put_sample(std::string* out, double v) {
    const int s = static_cast<int>(std::lround(std::clamp(v, -1.0, 1.0) * 30000));
    out->push_back(static_cast<char>(s & 0xFF));
    out->push_back(static_cast<char>((s >> 8) & 0xFF));
}

// A short voiced syllable: a falling tone with harmonics and an envelope.
std::string voice_samples(u32 ms, u32 seed) {
    // Must equal the rate that voices_pac puts into the wave header, or the voices would play at
    // the wrong speed and pitch.
    const u32 rate = 22050;
    const u32 n = rate * ms / 1000;
    // The seed picks one of seven base pitches from 180 to 330 Hz, so neighbouring voices differ.
    const double pitch = 180 + (seed % 7) * 25;
    std::string out;
    double phase = 0;
    for (u32 i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / n;
        const double f = pitch * (1.2 - 0.3 * t);
        // The phase is summed up sample by sample because the frequency changes on the way; a sine
        // of frequency times elapsed time would bend the pitch differently.
        phase += 2 * PI * f / rate;
        // The first factor is 0 at the start and fades to 0 at the end, which avoids clicks. The
        // second makes the loudness waver five times between 0.2 and 1.
        const double envelope = std::sin(PI * t) * (0.6 + 0.4 * std::sin(2 * PI * 5 * t));
        put_sample(&out, envelope * 0.5 * (std::sin(phase) + 0.4 * std::sin(2 * phase) + 0.2 * std::sin(3 * phase)));
    }
    return out;
}

// A little tune: two voices in thirds over a bass line, stereo.
std::string tune_samples(u32 ms, u32 rate, u32 seed) {
    // Semitones above the base note, a major scale up to the octave; 2^(7/12) raises 261.63 Hz to
    // about 392 Hz.
    static const int SCALE[] = {0, 2, 4, 5, 7, 9, 11, 12};
    // The 64-bit product leaves room for long tunes: at 44100 Hz, 32 bits would overflow beyond
    // about 97 seconds.
    const u32 n = static_cast<u32>(static_cast<u64>(rate) * ms / 1000);
    // A note lasts a quarter of a second. The rate must be at least 4, as i is divided by this
    // length.
    const u32 note_length = rate / 4;
    std::string out;
    out.reserve(static_cast<size_t>(n) * 4);
    for (u32 i = 0; i < n; ++i) {
        const u32 note = i / note_length;
        // Steps of 3 through eight degrees visit each once: with seed 0 the indices run 0, 3, 6,
        // 1, 4, 7, 2, 5. The note / 8 term then shifts the next round by one.
        const int degree = SCALE[(note * 3 + seed + note / 8) % 8];
        const double f = 261.63 * std::pow(2.0, degree / 12.0);
        // Changes every four notes and uses the even indices 0, 2, 4 and 6, two octaves below the
        // melody's base.
        const double bass = 65.41 * std::pow(2.0, SCALE[(note / 4 + seed) % 4 * 2] / 12.0);
        const double t = static_cast<double>(i % note_length) / note_length;
        // Restarts at 1 with every note and decays to about 0.05, so the notes sound plucked.
        const double envelope = std::exp(-3 * t);
        const double time = static_cast<double>(i) / rate;
        const double melody = envelope * std::sin(2 * PI * f * time);
        // A factor of 1.26 is about four semitones, a major third above the melody.
        const double third = envelope * std::sin(2 * PI * f * 1.26 * time);
        const double low = 0.5 * std::sin(2 * PI * bass * time);
        // Left favours the melody and right the third. The weights add up to at most 0.55, so
        // put_sample has nothing to clip.
        put_sample(&out, 0.3 * melody + 0.15 * third + 0.2 * low);
        put_sample(&out, 0.15 * melody + 0.3 * third + 0.2 * low);
    }
    return out;
}

// Adds the header without converting anything: samples must already be 16-bit, interleaved for two
// channels, and made at this rate.
std::string wave_file(const std::string& samples, u32 rate, u16 channels) {
    return make_riff({{"fmt ", wave_fmt_data(rate, channels, 16)}, {"data", samples}});
}

// Ogg pages: an identification packet in front, then the sound in page-sized packets.
std::string ogg_stream(const std::string& samples) {
    // The explicit length goes with the leading control byte. The fields that follow have the
    // fixed order of a Vorbis identification header, so the appends can't be rearranged.
    std::string id("\x01vorbis", 7);
    append_u32le(id, 0);
    id.push_back(2);
    append_u32le(id, 22050);
    append_u32le(id, 0);
    append_u32le(id, 96000);
    append_u32le(id, 0);
    id.push_back(static_cast<char>(0xB8));
    id.push_back(1);
    std::vector<std::string> bodies{id};
    constexpr size_t PAGE_BODY = 4000;
    // The sample bytes are cut up as they are, without Vorbis encoding. 10000 bytes give packets
    // of 4000, 4000 and 2000; empty input leaves the identification packet alone.
    for (size_t at = 0; at < samples.size(); at += PAGE_BODY) bodies.push_back(samples.substr(at, PAGE_BODY));
    return make_ogg(bodies);
}

// ---- scenario data ----

// Script-like text in code page 932 (the lines are Japanese), repeated up to the size.
std::string scenario_text(u32 size, u32 number) {
    std::string out;
    char head[64];
    std::snprintf(head, sizeof head, "#scene %03u\r\n@bg bg%02u\r\n@bgm op\r\n", number, number % 3);
    out += head;
    const char* lines[] = {
        "【少女】「おはよう。今日もいい天気ね」\r\n",
        "【主人公】「表の通りまで一緒に行こうか」\r\n",
        "　風が窓を揺らした。ソファの上で猫が伸びをする。\r\n",
        "@voice v0001\r\n",
        "@wait 30\r\n",
    };
    // Adds whole lines until the size is reached or passed; the cut below then makes the length
    // exact.
    for (size_t i = 0; out.size() < size; ++i) out += lines[i % 5];
    // The size counts bytes, so the cut may fall within a line or between the two bytes of a
    // character.
    out.resize(size);
    return out;
}

// ---- the folder ----

std::string c11_pgd(const TestPicture& picture, i32 x, i32 y) {
    const PgdHeaderFields fields{
        .offset_x = x, .offset_y = y, .width = picture.width, .height = picture.height};
    return pgd_c11_file(fields, picture.width, picture.height, bgra_bytes(picture), 0);
}

// Wraps a complete 24-bit BMP file, which has no alpha. That suits the backgrounds, which are
// drawn fully opaque.
std::string c00_pgd(const TestPicture& picture) {
    return pgd_c00_file(PgdHeaderFields{.width = picture.width, .height = picture.height},
                        bmp_file(picture, BmpForm::rgb24), 0);
}

// Gathers the results of one run. files, bytes and paths describe what was written to disk,
// whereas entries counts what was packed, before the archive itself is written. The summary is
// borrowed and must outlive the Writer.
struct Writer {
    std::string folder;
    GameFolderSummary* summary;

    bool write(const std::string& relative, const std::string& bytes) {
        // A failed write returns before the counts change, so paths lists just the files that were
        // written.
        if (!test_write_file(folder + relative, bytes)) return false;
        ++summary->files;
        summary->bytes += bytes.size();
        summary->paths.push_back(relative);
        return true;
    }
    // Nested archives pass through here too, so their entries are added, and an inner archive also
    // counts as one entry of the outer one.
    std::string pac(const std::vector<PacEntryRecipe>& entries) {
        summary->entries += static_cast<u32>(entries.size());
        return make_pac(entries);
    }
};

// Capitals only, because FONT has no small letters and sys_pac turns them into small ones by
// arithmetic on 'A' to 'Z'.
const char* const LABELS[] = {"START", "LOAD", "SAVE", "CONFIG", "EXIT", "BACK", "SKIP", "AUTO"};

// The format must take exactly one unsigned number; text beyond 39 characters is cut off.
std::string name_of(const char* format, u32 a) {
    char text[40];
    std::snprintf(text, sizeof text, format, a);
    return text;
}

// Recurses once for each further level, with two voices in each inner archive and the numbers
// running on. With count 6, first 101 and levels 3 it holds v0101 to v0106 and more2.pac; that
// holds v0107, v0108 and more1.pac, which holds v0109 and v0110.
std::string voices_pac(Writer* writer, const GameFolderLayout& layout, u32 count, u32 first, u32 levels) {
    std::vector<PacEntryRecipe> entries;
    for (u32 i = 0; i < count; ++i)
        entries.push_back({name_of("v%04u.wav", first + i),
                           wave_file(voice_samples(layout.voice_ms, first + i), 22050, 1)});
    // Deeper levels: an archive of further voices inside this one.
    if (levels > 1)
        entries.push_back({name_of("more%u.pac", levels - 1),
                           voices_pac(writer, layout, 2, first + count, levels - 1)});
    return writer->pac(entries);
}

// The position in the archive picks the motif, while seed + i picks the name and the random
// details. Beyond three pictures the motifs repeat.
std::string backgrounds_pac(Writer* writer, const GameFolderLayout& layout, u32 count, u32 seed) {
    std::vector<PacEntryRecipe> entries;
    for (u32 i = 0; i < count; ++i)
        entries.push_back({name_of("bg%02u.pgd", seed + i),
                           c00_pgd(draw_background(layout.background_width, layout.background_height, i, seed + i))});
    // Nesting 0 leaves the voices out. Seeds 1 and 10 start the voice numbers at 101 and 1001,
    // which keeps archives apart.
    if (layout.nesting > 0)
        entries.push_back({"voice.pac", voices_pac(writer, layout, 6 * layout.scale, seed * 100 + 1, layout.nesting)});
    return writer->pac(entries);
}

std::string sys_pac(Writer* writer, const GameFolderLayout& layout) {
    std::vector<PacEntryRecipe> entries;
    const u32 buttons = 4 * layout.scale;
    for (u32 i = 0; i < buttons; ++i) {
        const char* label = LABELS[i % 8];
        std::string name = "ui\\btn_";
        for (const char* c = label; *c; ++c) name.push_back(static_cast<char>(*c - 'A' + 'a'));
        // The labels repeat after eight buttons, so a number keeps the names unique: button 0 is
        // btn_start.pgd and button 8 is btn_start1.pgd.
        if (i >= 8) name += name_of("%u", i / 8);
        name += ".pgd";
        const TestPicture button = draw_button(layout.button_width, layout.button_height, label, BUTTON_HUES[i % 4]);
        // The vertical offsets stack the buttons with 8 pixels between them: at height 96 they are
        // 300, 404, 508 and so on.
        entries.push_back({name, c11_pgd(button, 40, static_cast<i32>(300 + i * (layout.button_height + 8)))});
    }
    // A window frame whose name holds characters with the trail byte 0x5C (表, ソ).
    const PgdHeaderFields frame{.width = layout.frame_width, .height = layout.frame_height};
    // The frame uses the plain PGD form, the buttons C11 and the backgrounds C00, so the folder
    // covers three forms.
    entries.push_back({"ui\\表示枠.pgd", pgd_plain_file(frame,
                                                         bmp_file(draw_frame(layout.frame_width, layout.frame_height),
                                                                  BmpForm::rgb24),
                                                         0)});
    entries.push_back({"ui\\cursor.bmp", bmp_file(draw_icons(16, 24, 0), BmpForm::rle8)});
    entries.push_back({"ui\\marks.bmp", bmp_file(draw_icons(96, 24, 1), BmpForm::rle8)});
    {
        const TestPicture logo = draw_logo(layout.button_width * 2, layout.button_height * 2);
        // Must stay alive until png_write returns, as the recipe holds a pointer to it.
        const std::vector<u8> pixels = rgba_bytes(logo);
        PngRecipe png;
        png.kind = PngKind::rgba;
        png.width = logo.width;
        png.height = logo.height;
        png.pixels = &pixels;
        png.compression_level = 9;
        // Named .bin although it holds a PNG, so the type can't be told from the extension.
        entries.push_back({"ui\\logo.bin", png_write(png)});
    }
    {
        const TestPicture sheet = draw_font_sheet(13, 3);
        TgaRecipe tga;
        // Type 2 is uncompressed true colour; the 8 alpha bits keep the transparent ground of the
        // letters.
        tga.image_type = 2;
        tga.width = static_cast<u16>(sheet.width);
        tga.height = static_cast<u16>(sheet.height);
        tga.pixel_depth = 32;
        tga.alpha_bits = 8;
        tga.picture = &sheet;
        entries.push_back({"ui\\font.tga", tga_file(tga).bytes});
    }
    // Counts on through all rounds, so repeated sizes get new names: four sizes at scale 2 give
    // s001 to s008.
    u32 number = 1;
    for (u32 round = 0; round < layout.scale; ++round)
        for (u32 size : layout.scenario_sizes) {
            entries.push_back({name_of("scenario\\s%03u.dat", number), scenario_text(size, number)});
            ++number;
        }
    entries.push_back({"scenario\\台本ソース.txt", scenario_text(600, 0)});
    return writer->pac(entries);
}

}  // namespace

// A layout with large pictures, long sounds and voices nested three levels deep. The scenario
// sizes add up to about 9 MiB, and scale multiplies that, all held in memory while sys.pac is
// built.
GameFolderLayout game_folder_realistic(u32 scale) {
    GameFolderLayout layout;
    layout.scale = scale == 0 ? 1 : scale;
    layout.button_width = 320;
    layout.button_height = 96;
    layout.frame_width = 1280;
    layout.frame_height = 240;
    layout.background_width = 800;
    layout.background_height = 600;
    layout.event_width = 1280;
    layout.event_height = 720;
    layout.voice_ms = 1500;
    layout.bgm_ms = 20000;
    layout.bgm_rate = 44100;
    layout.scenario_sizes = {4096, 65536, 1u << 20, 8u << 20};
    layout.nesting = 3;
    return layout;
}

// Keeps the layout's default sizes and sets the scale alone, with no summary for the caller.
bool write_game_folder(const std::string& folder, u32 scale) {
    GameFolderLayout layout;
    layout.scale = scale == 0 ? 1 : scale;
    return write_game_folder(folder, layout);
}

bool write_game_folder(const std::string& folder, const GameFolderLayout& requested, GameFolderSummary* summary) {
    GameFolderLayout layout = requested;
    // Repeated here because a caller can pass its own layout; a scale of 0 would produce no
    // buttons, backgrounds or scenario files.
    if (layout.scale == 0) layout.scale = 1;
    GameFolderSummary local;
    // The local summary stands in when the caller wants none, so Writer needs no null checks. A
    // caller's summary is added to, not reset.
    Writer writer{folder, summary ? summary : &local};
    // The last byte may be the trail byte 0x5C of a double-byte character (表), no separator.
    if (!folder.empty() && sjis_find_last(folder.c_str(), '\\') != static_cast<i32>(folder.size()) - 1)
        writer.folder += '\\';

    bool ok = writer.write("data\\sys.pac", sys_pac(&writer, layout));
    // The && also skips building the contents after a failure, which is the expensive part.
    ok = ok && writer.write("data\\bg.pac", backgrounds_pac(&writer, layout, 3 * layout.scale, 1));
    // Scale 3 adds add01.pac and add02.pac with seeds 10 and 20, hence pictures bg10, bg11 and
    // bg20, bg21.
    for (u32 i = 1; ok && i < layout.scale; ++i)
        ok = writer.write(name_of("data\\add%02u.pac", i), backgrounds_pac(&writer, layout, 2, 10 * i));
    // The two music files share the make_bgm wrapper but differ inside: this one holds Ogg pages,
    // the next a stereo wave file with another tune.
    ok = ok && writer.write("bgm\\op.bgm", make_bgm(ogg_stream(tune_samples(layout.bgm_ms, layout.bgm_rate, 0))));
    ok = ok && writer.write("bgm\\ed.bgm",
                            make_bgm(wave_file(tune_samples(layout.bgm_ms, layout.bgm_rate, 3), layout.bgm_rate, 2)));
    // The negative y offset makes sure that a signed header field occurs in the folder.
    ok = ok && writer.write("ev\\cg01.pgd", c11_pgd(draw_event(layout.event_width, layout.event_height), 100, -20));
    ok = ok && writer.write("readme.txt",
                            "Sample game folder for rvconv.\r\n"
                            "data\\*.pac  archives: interface images, backgrounds, voices, scenario\r\n"
                            "bgm\\*.bgm   music\r\n"
                            "ev\\*.pgd    event pictures\r\n"
                            "This file is no game file: converting the folder reports it as unsupported.\r\n");
    return ok;
}
