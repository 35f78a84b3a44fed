/*
 * Paints procedural textures into Rgba images, one independent function per material. Most loop
 * over texels and layer noise from Noise.h through Smoothstep and mixing. Tiling textures pass
 * each noise call a period equal to its frequency multiplier, so opposite edges match. PaintGround
 * samples GroundHeight and WaterEdgeDistance over a world rectangle. PaintSky and
 * PaintEnvironmentCube share SkyColor. The costlier loops run rows in parallel through ForRows.
 */
#include "Painter.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "Noise.h"
#include "Terrain.h"

namespace valley {

namespace {
struct C3 {
    float r, g, b;
};
C3 MixC(const C3& a, const C3& b, float t) { return {Mix(a.r, b.r, t), Mix(a.g, b.g, t), Mix(a.b, b.b, t)}; }
C3 Scale(const C3& a, float s) { return {a.r * s, a.g * s, a.b * s}; }

// Runs body(y) for every row on two threads; rows are independent, so the
// result is the same whatever the scheduling.
template <class F>
void ForRows(int h, F body) {
    // hardware_concurrency may report 0, so the count is clamped to between 1 and 4. Thread t
    // takes rows t, t + n, t + 2n and so on. Body is captured by reference and stays valid because
    // every thread is joined before returning.
    unsigned n = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < n; ++t)
        threads.emplace_back([&, t] {
            for (int y = (int)t; y < h; y += (int)n) body(y);
        });
    for (auto& t : threads) t.join();
}
}  // namespace

// Covers the world square [x0, x0+size] x [y0, y0+size] with the top row at y0 + size, so north is
// up. `gain` scales the final brightness.
Rgba PaintGround(float x0, float y0, float size, int texels, float gain) {
    Rgba img(texels, texels);
    const C3 grass{0.33f, 0.45f, 0.17f}, dryGrass{0.52f, 0.52f, 0.26f}, soil{0.42f, 0.33f, 0.22f},
        rock{0.48f, 0.46f, 0.43f}, sand{0.62f, 0.57f, 0.44f}, bed{0.30f, 0.28f, 0.22f}, snow{0.92f, 0.93f, 0.96f},
        forest{0.20f, 0.30f, 0.13f};
    // Heights once per texel (with a border), normals from the neighbours:
    // the height function is the costly part of painting the ground.
    const int n = texels + 2;
    const float cell = size / texels;
    std::vector<float> height((size_t)n * n);
    ForRows(n, [&](int j) {
        for (int i = 0; i < n; ++i) {
            // Grid index i maps to texel i - 1: with cell = 2, i = 0 samples x0 - 1 and i = 1
            // samples x0 + 1, which is the centre of texel 0. The extra ring gives edge texels
            // their neighbours.
            float x = x0 + (i - 0.5f) * cell, y = y0 + size - (j - 0.5f) * cell;
            height[(size_t)j * n + i] = GroundHeight(x, y);
        }
    });
    ForRows(texels, [&](int py) {
        for (int px = 0; px < texels; ++px) {
            float x = x0 + (px + 0.5f) / texels * size;
            float y = y0 + size - (py + 0.5f) / texels * size;
            // The +1 offsets let H(-1, ..) and H(texels, ..) read the border ring.
            auto H = [&](int i, int j) { return height[(size_t)(j + 1) * n + (i + 1)]; };
            float h = H(px, py);
            // Rows run southwards, so the y slope takes the row difference negated.
            Vec3 nrm = Normalize(Vec3(-(H(px + 1, py) - H(px - 1, py)), (H(px, py + 1) - H(px, py - 1)), 2 * cell));
            // 0 on flat ground; a 45-degree slope has nrm.z of about 0.707, so slope is about
            // 0.29, just inside the soil ramp.
            float slope = 1 - nrm.z;
            float edge = WaterEdgeDistance(x, y);
            float n1 = Fbm(x / 40.0f, y / 40.0f, 501, 4), n2 = Fbm(x / 7.0f, y / 7.0f, 502, 3);
            float n3 = Fbm(x / 400.0f, y / 400.0f, 503, 3);
            // The layers are mixed in order, so later ones cover earlier ones: grass or dry grass,
            // forest 150 to 500 from the water edge, soil then rock on steeper ground, sand near
            // the edge, bed where edge goes negative, and finally snow between heights 1500 and
            // 2000 unless the slope is steep.
            C3 c = MixC(grass, dryGrass, Saturate(0.5f + 0.8f * n1 + 0.3f * n3));
            c = MixC(c, forest, Smoothstep(0.1f, 0.5f, n3 + 0.2f * n1) * Smoothstep(150.0f, 500.0f, edge));
            c = MixC(c, soil, Smoothstep(0.25f, 0.45f, slope + 0.15f * n2));
            c = MixC(c, rock, Smoothstep(0.4f, 0.65f, slope + 0.2f * n1));
            c = MixC(c, sand, Smoothstep(6.0f, 1.0f, edge + 3 * n2) * 0.8f);
            c = MixC(c, bed, Smoothstep(0.0f, -6.0f, edge));
            c = MixC(c, snow, Smoothstep(1500.0f, 2000.0f, h + 150 * n1) * Smoothstep(0.65f, 0.4f, slope));
            // Per-texel brightness jitter of 0.85 plus or minus 0.25 * n2, times the caller's
            // gain.
            c = Scale(c, (0.85f + 0.25f * n2) * gain);
            img.Set(px, py, c.r, c.g, c.b);
        }
    });
    return img;
}

// Every noise period equals its frequency multiplier (64, 8, 48), and Plot wraps coordinates,
// which is what makes the tile seamless.
Rgba PaintGroundDetail(int size) {
    // Light and shade per texel, painted as a float field first: crumbs of
    // soil under a mat of short stalks and blades lying every way, each
    // with a sunlit edge and a shadow beside it. Everything wraps around the
    // edges, so the tile repeats without a seam.
    std::vector<float> f((size_t)size * size);
    const float s = (float)size;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float u = x / s, v = y / s;
            float fine = Fbm(u * 64, v * 64, 601, 3, 64);
            float clod = Fbm(u * 8, v * 8, 602, 3, 8);
            float crumb = Smoothstep(0.22f, 0.05f, Cellular(u * 48, v * 48, 603, 48));
            f[(size_t)y * size + x] = 0.72f + 0.08f * fine + 0.05f * clod - 0.16f * crumb;
        }
    auto Plot = [&](float px, float py, float value, float weight) {
        // The double modulo handles negative positions: px = -0.5 floors to -1 and lands on column
        // size - 1.
        int ix = ((int)std::floor(px) % size + size) % size, iy = ((int)std::floor(py) % size + size) % size;
        float& t = f[(size_t)iy * size + ix];
        t = Mix(t, value, weight);
    };
    Rng rng(604);
    // The stroke count scales with area: size 512 gives 512 * 512 / 40 = 6553 strokes.
    const int strokes = size * size / 40;
    // Lengths are given in units of a 512 tile, so a 1024 tile draws strokes of 12 to 36 texels
    // instead of 6 to 18.
    const float unit = s / 512.0f;
    for (int i = 0; i < strokes; ++i) {
        float x = rng.Range(0, s), y = rng.Range(0, s);
        float a = rng.Range(0, 2 * kPi), len = rng.Range(6, 18) * unit;
        float bright = rng.Range(0.88f, 1.0f), shade = rng.Range(0.42f, 0.6f);
        float dx = std::cos(a), dy = std::sin(a);
        // The shadow falls to one side of the stalk (the sun's side is fixed).
        float sx = dy >= 0 ? 1.2f : -1.2f, sy = dx >= 0 ? -1.2f : 1.2f;
        // Two samples per texel of length keep the plotted dots touching; len 10 gives 21 steps.
        int steps = (int)(len * 2) + 1;
        for (int k = 0; k < steps; ++k) {
            float t = (float)k / steps;
            float px = x + dx * len * t, py = y + dy * len * t;
            float taper = 1 - t * 0.7f;
            // The shadow is plotted before the highlight, so the stalk itself wins where the two
            // overlap.
            Plot(px + sx * unit, py + sy * unit, shade, 0.6f * taper);
            Plot(px, py, bright, 0.85f * taper);
        }
    }
    // Grey around the mean the diffuse maps are painted for.
    double sum = 0;
    for (float v : f) sum += v;
    // Shifting by the difference between kDetailMean and the field's mean centres the field before
    // clamping; Saturate can still move the final mean slightly.
    const float shift = kDetailMean - (float)(sum / f.size());
    Rgba img(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float l = Saturate(f[(size_t)y * size + x] + shift);
            img.Set(x, y, l, l, l);
        }
    return img;
}

Rgba PaintBark(int size, bool birch) {
    Rgba img(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float u = (float)x / size, v = (float)y / size;
            // Stretching u by 16 and v by 2 makes streaks that run along v; birch and other bark
            // use different seeds.
            float streak = Fbm(u * 16, v * 2, birch ? 61 : 62, 4, 16);
            float fine = Fbm(u * 64, v * 64, 63, 2, 64);
            if (birch) {
                // u * 6 against v * 24 makes the marks long in u and thin in v. Fbm is mapped
                // roughly into [0, 1], and values past 0.55 to 0.7 darken by up to 0.7.
                float mark = Smoothstep(0.55f, 0.7f, Fbm(u * 6, v * 24, 64, 3, 6) * 0.5f + 0.5f);
                float l = 0.88f + 0.08f * fine - 0.7f * mark;
                img.Set(x, y, l, l * 0.98f, l * 0.94f);
            } else {
                // |streak| is near 0 at the noise's zero crossings, which become the dark grooves;
                // l runs from 0.22 in a groove to 0.47 on a ridge, plus fine grain.
                float groove = std::fabs(streak);
                float l = 0.22f + 0.25f * Smoothstep(0.0f, 0.4f, groove) + 0.06f * fine;
                img.Set(x, y, l * 1.1f, l * 0.9f, l * 0.7f);
            }
        }
    return img;
}

Rgba PaintStoneWall(int size) {
    Rgba img(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float u = (float)x / size * 8, v = (float)y / size * 8;
            float id = 0;
            // The larger v scale packs more cells along v, so stones are flatter than they are
            // wide; `id` gives each stone its own tone.
            float d = Cellular(u * 1.0f, v * 1.6f, 71, 8, &id);
            float mortar = Smoothstep(0.08f, 0.18f, 0.62f - d * 0.8f + 0.05f * Fbm(u * 4, v * 4, 72, 2, 32));
            float tone = 0.45f + 0.2f * id + 0.08f * Fbm(u * 8, v * 8, 73, 3, 64);
            // The last factor darkens each stone towards its rim, where d is large.
            float l = Mix(0.30f, tone, 1 - mortar * 0.0f) * (0.6f + 0.4f * Smoothstep(0.9f, 0.3f, d));
            img.Set(x, y, l * 1.02f, l, l * 0.93f);
        }
    return img;
}

Rgba PaintPlanks(int size, float r, float g, float b) {
    Rgba img(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float u = (float)x / size, v = (float)y / size;
            // Six planks across u. `seam` is the distance to the nearest plank boundary, and
            // within 0.04 of it the brightness drops towards 0.35.
            int plank = (int)(u * 6);
            float seam = Smoothstep(0.0f, 0.04f, std::fabs(u * 6 - std::round(u * 6)));
            // Offsetting x and the seed by the plank number keeps neighbouring planks from showing
            // the same grain.
            float grain = Fbm(u * 48 + plank * 3.1f, v * 3, 81 + plank, 4, 0);
            // HashFloat of the plank index gives each plank its own constant shade.
            float l = (0.75f + 0.2f * grain + 0.1f * HashFloat(plank, 0, 82)) * (0.35f + 0.65f * seam);
            img.Set(x, y, r * l, g * l, b * l);
        }
    return img;
}

Rgba PaintShingles(int size) {
    Rgba img(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float v = (float)y / size * 16;
            int row = (int)v;
            // 16 rows of 12 shingles each, with odd rows shifted half a shingle.
            float u = (float)x / size * 12 + (row % 2) * 0.5f;
            float fu = u - std::floor(u), fv = v - row;
            // Darkens the outer 6% on each side of a shingle.
            float edge = Smoothstep(0.0f, 0.06f, fu) * Smoothstep(1.0f, 0.94f, fu);
            // fv grows down the row, so each shingle runs from 0.55 at its top to 1.0 at its lower
            // edge.
            float shade = 0.55f + 0.45f * fv;
            float tone = 0.8f + 0.25f * HashFloat((int)std::floor(u), row, 91) +
                         0.1f * Fbm((float)x / size * 64, (float)y / size * 8, 92, 3, 64);
            float l = tone * shade * (0.4f + 0.6f * edge);
            img.Set(x, y, 0.42f * l, 0.36f * l, 0.32f * l);
        }
    return img;
}

Rgba PaintRock(int size) {
    // Grey stone with a grain of its own, darker seams and thin cracks,
    // patches of grey-green and yellow lichen, and moss in the hollows.
    Rgba img(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float u = (float)x / size, v = (float)y / size;
            float n = Fbm(u * 8, v * 8, 101, 6, 8);
            float grain = Fbm(u * 96, v * 96, 105, 2, 96);
            // Ridged crests above 0.78 become seams; cracks take a higher threshold and have u
            // warped by n so they wander.
            float seam = Smoothstep(0.78f, 0.95f, Ridged(u * 3, v * 3, 102, 3, 3));
            float crack = Smoothstep(0.9f, 0.975f, Ridged(u * 7 + 0.3f * n, v * 7, 106, 2, 7));
            float hollow = Smoothstep(0.15f, 0.5f, Fbm(u * 3, v * 3, 103, 3, 3));
            float l = 0.52f + 0.16f * n + 0.07f * grain - 0.18f * seam - 0.3f * crack;
            C3 c{l * 1.0f, l * 0.98f, l * 0.94f};
            // Olive moss fills the hollows but stays off the cracks.
            c = MixC(c, {0.24f, 0.31f, 0.14f}, hollow * 0.55f * (1 - crack));
            // Lichen: round crusts that gather in clusters.
            float cluster = Smoothstep(0.05f, 0.35f, Fbm(u * 5, v * 5, 107, 2, 5));
            // Spots sit close to Cellular feature points, where the distance is small.
            float spots = Smoothstep(0.32f, 0.18f, Cellular(u * 28, v * 28, 108, 28));
            float yellow = Smoothstep(0.25f, 0.12f, Cellular(u * 40 + 7, v * 40, 109, 40));
            float crust = cluster * spots * (1 - crack);
            c = MixC(c, {0.66f * (0.9f + 0.2f * grain), 0.7f, 0.56f}, crust * 0.85f);
            c = MixC(c, {0.78f, 0.64f, 0.26f}, cluster * yellow * 0.7f * (1 - crack));
            img.Set(x, y, c.r, c.g, c.b);
        }
    return img;
}

Rgba PaintRoad(int size) {
    Rgba img(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float u = (float)x / size, v = (float)y / size;
            float n = Fbm(u * 16, v * 16, 111, 5, 16);
            float pebble = Smoothstep(0.25f, 0.1f, Cellular(u * 40, v * 40, 112, 40));
            float l = 0.5f + 0.12f * n + 0.12f * pebble;
            // Grass creeps in at the edges (u near 0 and 1).
            float edge = Smoothstep(0.3f, 0.0f, std::min(u, 1 - u) + 0.08f * n);
            C3 c = MixC({l * 1.05f, l * 0.9f, l * 0.7f}, {0.3f, 0.42f, 0.16f}, edge);
            img.Set(x, y, c.r, c.g, c.b);
        }
    return img;
}

Rgba PaintIron(int size) {
    Rgba img(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float n = Fbm((float)x / size * 8, (float)y / size * 8, 121, 4, 8);
            // Rust appears where the noise is positive and is full from 0.5 up.
            float rust = Smoothstep(0.0f, 0.5f, n);
            C3 c = MixC({0.2f, 0.2f, 0.22f}, {0.45f, 0.25f, 0.12f}, rust);
            img.Set(x, y, c.r, c.g, c.b);
        }
    return img;
}

// `kind` indexes the four tones. Transparent texels still carry the leaf tone, so filtering at
// leaf edges does not pull in another colour.
Rgba PaintLeaves(int size, int kind) {
    Rgba img(size, size);
    const C3 tones[4] = {{0.22f, 0.36f, 0.10f}, {0.40f, 0.55f, 0.16f}, {0.12f, 0.26f, 0.12f}, {0.26f, 0.40f, 0.12f}};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) img.Set(x, y, tones[kind].r, tones[kind].g, tones[kind].b, 0);
    Rng rng(130 + kind);
    // Kind 2 draws no oval leaves; its needles are painted below instead.
    int count = kind == 2 ? 0 : 260;
    for (int i = 0; i < count; ++i) {
        float cx = rng.Range(0.08f, 0.92f) * size, cy = rng.Range(0.05f, 0.95f) * size;
        float len = rng.Range(0.05f, 0.09f) * size * (kind == 1 ? 0.8f : 1.0f), wid = len * 0.45f;
        float ang = rng.Range(0, 2 * kPi), tone = rng.Range(0.75f, 1.2f);
        float ca = std::cos(ang), sa = std::sin(ang);
        // The bounding half-width len + 2 covers the whole ellipse at any angle.
        int r = (int)len + 2;
        for (int y = std::max(0, (int)cy - r); y < std::min(size, (int)cy + r); ++y)
            for (int x = std::max(0, (int)cx - r); x < std::min(size, (int)cx + r); ++x) {
                float dx = x - cx, dy = y - cy;
                // Rotates the texel into the leaf's frame: a along the leaf scaled by len, b
                // across it scaled by wid. The texel is inside when a^2 + b^2 <= 1.
                float a = (dx * ca + dy * sa) / len, b = (-dx * sa + dy * ca) / wid;
                if (a * a + b * b > 1) continue;
                // Darkens the midrib, where |b| < 0.12.
                float vein = Smoothstep(0.0f, 0.12f, std::fabs(b));
                float l = tone * (0.8f + 0.2f * vein) * (0.85f + 0.15f * a);
                img.Set(x, y, tones[kind].r * l, tones[kind].g * l, tones[kind].b * l, 1);
            }
    }
    if (kind == 2) {
        // Fir: needle sprays hanging from a twig along the card's centre line.
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                float u = (float)x / size - 0.5f, v = (float)y / size;
                // Width grows from 0.48 * 0.3 = 0.144 at the top row (v = 0) to 0.48 at the
                // bottom.
                float width = 0.48f * (1 - 0.7f * (1 - v)) ;
                // needles > 0.25 keeps the parts where sin > -0.5, which is two thirds of each
                // diagonal stripe.
                float needles = std::sin((u * 60 + v * 40)) * 0.5f + 0.5f;
                bool in = std::fabs(u) < width * (0.75f + 0.25f * Fbm(u * 10, v * 10, 133, 2)) && needles > 0.25f;
                if (in) {
                    float l = 0.75f + 0.35f * HashFloat(x, y, 134);
                    img.Set(x, y, tones[2].r * l, tones[2].g * l, tones[2].b * l, 1);
                }
            }
    }
    return img;
}

Rgba PaintGrassBlade(int w, int h, int kind) {
    Rgba img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.Set(x, y, 0.3f, 0.45f, 0.15f, 0);
    Rng rng(140 + kind);
    int blades = 9 + kind * 3;
    for (int i = 0; i < blades; ++i) {
        // `lean` is the tip's sideways offset from the root; `top` is the row where the tip ends.
        float root = rng.Range(0.2f, 0.8f) * w, lean = rng.Range(-0.3f, 0.3f) * w;
        float top = rng.Range(0.05f, 0.4f) * h, width = rng.Range(0.03f, 0.06f) * w;
        // Blades further back are darker; a few have dried to straw.
        float tone = rng.Range(0.6f, 1.3f);
        bool straw = rng.Uniform() < (kind == 2 ? 0.4f : 0.12f);
        for (int y = (int)top; y < h; ++y) {
            float t = (float)(h - y) / (h - top);  // 0 at the root, 1 at the tip
            // The blade bends quadratically towards the lean, and its half-width tapers from width
            // + 0.5 at the root to 0.5 at the tip.
            float cx = root + lean * t * t, hw = width * (1 - t) + 0.5f;
            for (int x = std::max(0, (int)(cx - hw)); x <= std::min(w - 1, (int)(cx + hw)); ++x) {
                // The grass program doubles the ground's light map over the
                // blade colour: painted at about half the meadow's brightness.
                // Each blade folds along its midrib: one half catches the light.
                float side = (x + 0.5f) < cx ? 1.2f : 0.72f;
                // The brightness factor rises from 0.55 at the root to 1.1 at the tip.
                float l = 0.55f * tone * side * (0.55f + 0.55f * t);
                if (straw) img.Set(x, y, 0.58f * l, 0.55f * l, 0.26f * l, 1);
                else img.Set(x, y, 0.25f * l, 0.46f * l, 0.12f * l, 1);
            }
        }
    }
    return img;
}

Rgba PaintWater(int size) {
    Rgba img(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float n = Fbm((float)x / size * 4, (float)y / size * 4, 151, 3, 4);
            // A constant alpha of 0.8 makes the surface translucent; period 4 matches the
            // frequency, so the tile wraps.
            img.Set(x, y, 0.18f + 0.04f * n, 0.30f + 0.04f * n, 0.30f + 0.05f * n, 0.8f);
        }
    return img;
}

Rgba PaintFoam(int size) {
    Rgba img(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float u = (float)x / size, v = (float)y / size;
            float n = Fbm(u * 8, v * 8, 161, 5, 8) * 0.5f + 0.5f;
            float bubbles = Smoothstep(0.35f, 0.15f, Cellular(u * 24, v * 24, 162, 24));
            // Large foam patches appear where n passes 0.45 to 0.8; bubbles add up to half again,
            // weighted by n so they thin out in the gaps.
            float a = Saturate(Smoothstep(0.45f, 0.8f, n) + 0.5f * bubbles * n);
            img.Set(x, y, 0.92f, 0.95f, 0.97f, a);
        }
    return img;
}

Rgba PaintSunRay(int w, int h) {
    Rgba img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
            // sin(pi u) is 0 at both side edges and 1 in the middle; it is squared below for a
            // softer falloff.
            float across = std::sin(kPi * u);
            // Fades in over the first 15% of the height and out from 60% to the end.
            float along = Smoothstep(0.0f, 0.15f, v) * Smoothstep(1.0f, 0.6f, v);
            // Sampling at a fixed y gives streaks that are constant along v; period 6 matches u *
            // 6, so the left and right edges meet.
            float streak = 0.75f + 0.25f * ValueNoise(u * 6, 0.5f, 171, 6);
            img.Set(x, y, 1.0f, 0.95f, 0.8f, across * across * along * streak);
        }
    return img;
}

Rgba PaintFeathers(int size) {
    Rgba img(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float n = Fbm((float)x / size * 8, (float)y / size * 8, 181, 3, 8);
            float l = 0.25f + 0.1f * n + 0.15f * ((float)y / size);
            img.Set(x, y, l, l * 0.95f, l * 0.9f);
        }
    return img;
}

// z is up. Directions below the horizon clamp to the horizon colour. pow(up, 0.6) reaches the
// zenith colour quickly: up = 0.5 gives 0.66. The sun glow uses pow 12, so a dot of 0.9 adds only
// 0.28 of the glow.
Vec3 SkyColor(const Vec3& dir) {
    float up = Saturate(dir.z);
    Vec3 horizon(0.80f, 0.85f, 0.92f), zenith(0.32f, 0.52f, 0.86f);
    Vec3 c = Lerp(horizon, zenith, std::pow(up, 0.6f));
    float sun = Saturate(Dot(Normalize(dir), SunDirection()));
    c += Vec3(0.35f, 0.3f, 0.2f) * std::pow(sun, 12.0f);
    return c;
}

Rgba PaintSky(int w, int h) {
    Rgba img(w, h);
    Vec3 sun = SunDirection();
    ForRows(h, [&](int y) {
        // The rows cover only the upper hemisphere, from the zenith down to just above the
        // horizon; x runs azimuth over a full turn.
        float elev = (1.0f - (y + 0.5f) / h) * kPi / 2;  // top row = zenith
        for (int x = 0; x < w; ++x) {
            float az = (x + 0.5f) / w * 2 * kPi;
            Vec3 d(std::cos(elev) * std::cos(az), std::cos(elev) * std::sin(az), std::sin(elev));
            Vec3 c = SkyColor(d);
            // Soft cumulus: periodic noise around the horizon, squeezed towards it.
            float cu = (float)x / w * 64, cv = (float)y / h * 10;
            // cu spans 0 to 64 across the width with period 64, so the clouds join at the azimuth
            // seam.
            float n = Fbm(cu, cv * 1.6f, 191, 6, 64) * 0.5f + 0.5f;
            // Keeps clouds out of the top 5 to 35% near the zenith and fades them out over the
            // last quarter, towards the horizon.
            float band = Smoothstep(0.05f, 0.35f, (float)y / h) * Smoothstep(1.0f, 0.75f, (float)y / h);
            float cover = Smoothstep(0.52f, 0.72f, n) * band;
            // Clouds are lit more on the sun's side and darkened by up to 0.18 where they are
            // thickest.
            float lit = 0.85f + 0.15f * Saturate(Dot(d, sun) * 2) - 0.18f * Smoothstep(0.6f, 0.9f, n);
            Vec3 cloud(lit, lit * 0.98f, lit * 0.96f);
            c = Lerp(c, cloud, cover * 0.9f);
            img.Set(x, y, c.x, c.y, c.z, 1);
        }
    });
    return img;
}

Rgba PaintWaterBump(int size) {
    Rgba img(size, size);
    std::vector<float> hgt((size_t)size * size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            hgt[(size_t)y * size + x] = Fbm((float)x / size * 8, (float)y / size * 8, 201, 5, 8);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Neighbour lookups wrap, so the normals tile along with the height field.
            auto H = [&](int a, int b) { return hgt[(size_t)((b + size) % size) * size + (a + size) % size]; };
            // Central differences scaled by 6 set the bump strength.
            float dx = (H(x + 1, y) - H(x - 1, y)) * 6, dy = (H(x, y + 1) - H(x, y - 1)) * 6;
            Vec3 n = Normalize(Vec3(-dx, -dy, 1));
            // Maps each normal component from [-1, 1] into [0, 1].
            img.Set(x, y, n.x * 0.5f + 0.5f, n.y * 0.5f + 0.5f, n.z * 0.5f + 0.5f, 1);
        }
    return img;
}

std::vector<Rgba> PaintEnvironmentCube(int size) {
    std::vector<Rgba> faces;
    for (int f = 0; f < 6; ++f) {
        Rgba img(size, size);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                // s and t run from -1 to 1 across the face; -t appears below because image rows go
                // downwards.
                float s = 2 * (x + 0.5f) / size - 1, t = 2 * (y + 0.5f) / size - 1;
                Vec3 d;  // cube direction in the cube's own frame (y up)
                switch (f) {
                    // Faces 0 to 5 face +x, -x, +y, -y, +z and -z.
                    case 0: d = {1, -t, -s}; break;
                    case 1: d = {-1, -t, s}; break;
                    case 2: d = {s, 1, t}; break;
                    case 3: d = {s, -1, -t}; break;
                    case 4: d = {s, -t, 1}; break;
                    default: d = {-s, -t, -1}; break;
                }
                // The engine looks the cube up with the world's z as the cube's +y.
                Vec3 world = Normalize(Vec3(d.x, d.z, d.y));
                // Directions below the horizon get a constant ground colour.
                Vec3 c = world.z >= 0 ? SkyColor(world) : Vec3(0.25f, 0.3f, 0.2f);
                img.Set(x, y, c.x, c.y, c.z, 1);
            }
        faces.push_back(std::move(img));
    }
    return faces;
}

Rgba PaintWaterParticle(int size) {
    Rgba img(size, size);
    // The image is a 2x2 atlas of four puffs; ci numbers the cells 0 to 3 and shifts the noise for
    // each.
    int cell = size / 2;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            int ci = (x / cell) + 2 * (y / cell);
            // u and v run from -1 to 1 inside the cell.
            float u = (x % cell + 0.5f) / cell * 2 - 1, v = (y % cell + 0.5f) / cell * 2 - 1;
            float r = std::sqrt(u * u + v * v);
            float n = Fbm(u * 3 + ci * 7, v * 3, 211, 4) * 0.5f + 0.5f;
            // Alpha is full for r up to 0.375, since (1 - r) * 1.6 saturates there, and reaches 0
            // at r = 1; noise thins it to between 40% and 100%.
            float a = Saturate((1 - r) * 1.6f) * (0.4f + 0.6f * n);
            img.Set(x, y, 0.95f, 0.97f, 1.0f, a);
        }
    return img;
}

}  // namespace valley
